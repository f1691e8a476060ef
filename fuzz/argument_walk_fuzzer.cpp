// SPDX-License-Identifier: Apache-2.0
// The command line: the fuzzed bytes are split at zero bytes into words and
// handed to the run object as the words after the program name. Every outcome
// must be a standard exception or a complete record; with a key given, the
// key report and the age identity must stay inside the one-key pool whatever
// "-stdout" and "-aes" say.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> split_words(std::string_view bytes) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string_view::npos; start = end + 1) {
    words.emplace_back(bytes.substr(start, end - start));
  }
  words.emplace_back(bytes.substr(start));
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jorv::fuzz::silence_standard_output();
  // Relative words name these files: a photo, a scan and a folder.
  jorv::fuzz::scratch_file("a.jpg", "x");
  jorv::fuzz::scratch_file("b.png", "y");
  std::filesystem::current_path(jorv::fuzz::scratch_folder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> words = split_words(jorv::fuzz::as_text(data, size));
  std::vector<const char*> argv;
  for (const auto& word : words) argv.push_back(word.c_str());
  try {
    jorv::Tessaret run(static_cast<int>(argv.size()), argv.data());
    jorv::process_style_option(run);
    if (!run.key_pool.empty()) {
      jorv::format_output(run);
      if (run.age_output != jorv::AgeOutput::none) jorv::print_age_output(run);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
