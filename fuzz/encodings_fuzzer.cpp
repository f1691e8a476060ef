// SPDX-License-Identifier: Apache-2.0
// The text readers: base64 decoding (lenient, length checked) and the
// hexadecimal reader of "-key" and of IV texts. Besides surviving any text,
// each writer's output must read back to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypt/base64.h"
#include "crypt/encoding.h"
#include "fuzz_support.h"

namespace {

void decode_any_text(std::string_view text) {
  try {
    const std::string bytes = base64::Decode(text);
    if (bytes.size() > text.size() / 4 * 3) std::abort();
    // Decoding in place gives the same bytes.
    std::string copy(text);
    base64::DecodeInto(copy, copy.data());
    if (copy.compare(0, bytes.size(), bytes) != 0) std::abort();
  } catch (const std::invalid_argument&) {
    if (text.size() % 4 == 0) std::abort();  // only a bad length is refused
  }
  std::vector<uint8_t> parsed{0x42};
  if (jorv::from_hex_string(text, parsed) > 1 + text.size() / 2 || parsed[0] != 0x42) std::abort();
}

void round_trip_bytes(std::string_view bytes) {
  if (base64::Decode(base64::Encode(bytes)) != bytes) std::abort();
  const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::string hex = jorv::to_hex_string(first, first + bytes.size());
  std::vector<uint8_t> parsed;
  jorv::from_hex_string(hex, parsed);
  if (std::string_view(reinterpret_cast<const char*>(parsed.data()), parsed.size()) != bytes)
    std::abort();
  if (jorv::to_bin_string(first, first + bytes.size()).size() != 8 * bytes.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = jorv::fuzz::as_text(data, size);
  decode_any_text(input);
  round_trip_bytes(input);
  return 0;
}
