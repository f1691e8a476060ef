// SPDX-License-Identifier: Apache-2.0
// The hint texts, and the hint the entry point prints before a failure.
#include "app/hints.h"

#include <cryptopp/filters.h>
#include <cryptopp/simple.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "app/run.h"
#include "image/pixmap.h"

namespace jorv {
namespace {

std::string quoted(std::string_view path) {
  std::string text(1, '"');
  text.append(path);
  text.push_back('"');
  return text;
}

bool is_folder(std::string_view path) {
  std::error_code ignored;
  return std::filesystem::is_directory(std::filesystem::path(path), ignored);
}

// A key made from images depends on every setting that went into it.
std::string decryption_hint(const Tessaret& t) {
  // Without -crypto the container chose the cipher; a -crypto given must match.
  const bool crypto = t.crypto_choice_given;
  if (t.total_pixels == 0) {
    return std::string("decryption needs the same key (-key)") +
           (crypto ? ", -aes and -crypto" : " and -aes") +
           " as when encrypting, and the container exactly as it was written.";
  }
  return std::string(
             "decryption needs everything that made the key to match: the PIN; the same images "
             "with byte-identical pixels (a re-saved or edited photo is a different key), the "
             "first image in first place; and the same -mode, -aes, -pool, -key-index, -factor") +
         (crypto ? ", -session-key, -work and -crypto" : ", -session-key and -work") +
         " as when encrypting. A damaged or cut container fails the same way.";
}

std::string key_length_hint(const Tessaret& t) {
  if (t.key_bits == 96) {
    return "96-bit keys (-aes 96) can be harvested and shown but cannot encrypt or decrypt: use "
           "-aes 128, 192 or 256 (256 for -crypto x and ax).";
  }
  if (t.crypto_choice == 2 || t.crypto_choice == 3) {
    return "-crypto x and ax take 256-bit keys only: use -aes 256 (the default), or -crypto a for "
           "AES-GCM with 128- or 192-bit keys.";
  }
  return "";
}

// Fixed messages of the crypt input, and the hints that go with them when
// decrypting (first) or encrypting (second; empty where the message cannot
// come). The last one is the text of the library's own error.
struct CryptMessageHint {
  std::string_view message, decrypting, encrypting;
};
constexpr CryptMessageHint kCryptMessageHints[] = {
    {"No IV supplied or derivable.",
     "a container starts with the 32 or 48 hexadecimal characters of its IV text: this input does "
     "not, so it is not a container sealed by this program, or its start was cut or changed.",
     ""},
    {"Input data size is not a multiple of 4",
     "the container's text form is its IV line, one base64 line and the end-of-data marker: its "
     "base64 line was cut or changed. A container written to a file with -u is raw: read it with "
     "-t FILE.",
     "without -text the input to encrypt is base64 text on standard input, whose length is a "
     "multiple of 4: this input is cut short or is not base64. Give a file with -t FILE, raw bytes "
     "from standard input with -t -, or encode it first (base64 -w0 FILE | tessaret ...)."},
    {"Attempting to decrypt invalid file!",
     "the input is shorter than any container (its IV text and a 16-byte tag at least): check "
     "that -t names the encrypted file, and that it was written whole.",
     ""},
    {"string_view::substr",
     "the input ended inside the container's IV text (32 or 48 hexadecimal characters at its "
     "start): it is empty, cut, or not a container sealed by this program.",
     ""},
};

std::string crypt_message_hint(std::string_view message, const Tessaret& t) {
  for (const auto& known : kCryptMessageHints) {
    if (message != known.message) continue;
    if (t.do_decrypt) return std::string(known.decrypting);
    if (t.do_encrypt) return std::string(known.encrypting);
  }
  return "";
}

std::string hint_text(const std::exception& e, const Tessaret* t) {
  if (const auto* hinted = dynamic_cast<const Hint*>(&e)) return hinted->hint();
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    return "the system refused the memory this run needs: large images need the most.";
  }
  if (t == nullptr) return "";
  using VerificationFailed = CryptoPP::HashVerificationFilter::HashVerificationFailed;
  if (t->do_decrypt && dynamic_cast<const VerificationFailed*>(&e)) return decryption_hint(*t);
  if (dynamic_cast<const CryptoPP::InvalidKeyLength*>(&e)) return key_length_hint(*t);
  return crypt_message_hint(e.what(), *t);
}

}  // namespace

std::string unreadable_image_hint(std::string_view path) {
  if (path.empty()) return "no image was named: give an image file (.jpg, .jpeg, .png or .ppm).";
  if (is_folder(path)) return quoted(path) + " is a folder: name an image file inside it.";
  if (image_format_of(path) == ImageFormat::unknown) {
    return quoted(path) +
           " is of no known image format: images are read by their suffix, .jpg, .jpeg, .png "
           "or .ppm.";
  }
  return quoted(path) +
         " could not be read as an image: it is damaged, empty, or not of the format its suffix "
         "names.";
}

std::string pool_hint(const PoolBudget& b) {
  const std::string per_key = "the images hold " + std::to_string(b.total_pixels) +
                              " pixels and mode " + std::string(b.mode_name) + " takes " +
                              std::to_string(b.pixels_per_key) + " per " +
                              std::to_string(b.key_bits) + "-bit key, using at most half of them";
  const std::string largest = b.keys_available > 0
                                  ? ": the largest pool is " + std::to_string(b.keys_available) +
                                        " keys (-pool " + std::to_string(b.keys_available) + ")"
                                  : ": not even one key; add images or give larger ones";
  return per_key + largest +
         ". A different -pool selects a different key: decrypt with the -pool used to encrypt.";
}

std::string failure_hint(const std::exception& e, const Tessaret* t) {
  const std::string text = hint_text(e, t);
  return text.empty() ? text : "Hint: " + text + "\n";
}

}  // namespace jorv
