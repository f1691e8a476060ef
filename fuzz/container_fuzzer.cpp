// SPDX-License-Identifier: Apache-2.0
// Opening containers with a fixed key given by "-key": the first input byte
// picks the crypto choice (AES-GCM, XChaCha20-Poly1305, both) and the form
// (decrypt a file, decrypt a base64 stream, encrypt a base64 stream, or open
// the raw container with ContainerOpener directly); the rest is the file or
// the standard input. Standard input is the scratch file reopened in its
// place, so the stream is read exactly as in a run.
// A decryption that fails must leave an existing output file as it was, and
// a container opened in pieces of any size must give what it gives whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "crypt/container.h"
#include "crypt/encoding.h"
#include "fuzz_support.h"

namespace {

// The key that fuzz/make_seeds.py made the seed containers with.
constexpr const char* kFixedKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

enum class Form { decrypt_file, decrypt_stream, encrypt_stream, open_in_pieces };

constexpr std::string_view kUntouched = "an earlier output file";

jorv::Tessaret make_run(const char* choice, Form form) {
  const char* operation = form == Form::encrypt_stream ? "-e" : "-d";
  if (form == Form::decrypt_file) {
    // The file names are placeholders: decrypt_file() names the real ones.
    const char* words[] = {"-k",  kFixedKey, operation, "-c", choice,
                           "-ff", "-t",      "in",      "-u", "out"};
    return jorv::Tessaret(10, words);
  }
  const char* words[] = {"-k", kFixedKey, operation, "-c", choice, "-01"};
  return jorv::Tessaret(6, words);
}

void decrypt_file(jorv::Tessaret& run, std::string_view container) {
  const std::string input = jorv::fuzz::scratch_file("container", container);
  const std::string output = jorv::fuzz::scratch_file("plaintext", kUntouched);
  try {
    run.decrypt_file_or_stream(input, output);
    return;
  } catch (const std::exception&) {
  }
  std::FILE* file = std::fopen(output.c_str(), "rb");
  char buffer[64] = {};
  const size_t got = file ? std::fread(buffer, 1, sizeof buffer, file) : 0;
  if (file) std::fclose(file);
  if (std::string_view(buffer, got) != kUntouched) std::abort();
}

void from_stream(jorv::Tessaret& run, std::string_view text, Form form) {
  const std::string input = jorv::fuzz::scratch_file("stdin", text);
  if (!std::freopen(input.c_str(), "rb", stdin)) std::abort();
  try {
    if (form == Form::encrypt_stream) {
      run.encrypt_file_or_stream(std::nullopt, std::nullopt);
    } else {
      run.decrypt_file_or_stream(std::nullopt, std::nullopt);
    }
  } catch (const std::exception&) {
  }
}

// The plaintext of `container` fed `piece` bytes at a time, or nullopt if it
// does not open.
std::optional<std::string> open_container(const jorv::CipherChoice& choice,
                                          std::string_view container, size_t piece) {
  std::vector<uint8_t> key;
  jorv::from_hex_string(kFixedKey, key);
  jorv::ContainerOpener opener(choice, key, key);
  std::string plain(container.size(), '\0');
  size_t produced = 0;
  for (size_t at = 0; at < container.size(); at += piece) {
    produced += opener.update(container.substr(at, piece), plain.data() + produced);
  }
  try {
    opener.finish();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  plain.resize(produced);
  return plain;
}

void open_in_pieces(const jorv::CipherChoice& choice, std::string_view rest) {
  if (rest.empty()) return;
  const size_t piece = static_cast<uint8_t>(rest[0]) + 1;
  const std::string_view container = rest.substr(1);
  if (open_container(choice, container, piece) != open_container(choice, container, 1 << 20)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jorv::fuzz::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kChoices[] = {"a", "x", "ax"};
  const char* choice = kChoices[data[0] % 3];
  const auto form = static_cast<Form>(data[0] / 3 % 4);
  const std::string_view rest = jorv::fuzz::as_text(data + 1, size - 1);
  if (form == Form::open_in_pieces) {
    open_in_pieces(*jorv::find_cipher_choice(choice), rest);
    return 0;
  }
  jorv::Tessaret run = make_run(choice, form);
  if (form == Form::decrypt_file) {
    decrypt_file(run, rest);
  } else {
    from_stream(run, rest, form);
  }
  return 0;
}
