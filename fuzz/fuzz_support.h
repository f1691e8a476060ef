// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the fuzz targets: a private scratch folder for the readers
// that take a path, and a quiet standard output.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace jorv::fuzz {

// A folder of this process's own, removed with everything in it at exit.
inline const std::filesystem::path& scratch_folder() {
  struct Folder {
    Folder() : path(memory_folder() / ("tessaret-fuzz-" + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    // Memory, when the system has it: rewriting a file on disk ten thousand
    // times a second waits on the disk, not on the code under test.
    static std::filesystem::path memory_folder() {
      std::error_code error;
      if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
      }
      return std::filesystem::temp_directory_path();
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
  };
  static const Folder folder;
  return folder.path;
}

// Writes `bytes` to the scratch file `name` and returns its path.
inline std::string scratch_file(std::string_view name, std::string_view bytes) {
  const std::string path = (scratch_folder() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();  // the harness itself failed, not the code under test
  return path;
}

// Sends standard output to /dev/null: keys and streams are not wanted here.
inline void silence_standard_output() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace jorv::fuzz
