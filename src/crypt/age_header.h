// SPDX-License-Identifier: Apache-2.0
// The text header of an age file: the version line, one stanza per
// recipient, and the MAC line; with the buffered reader that takes the header
// and then the payload from one source in a single pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/streamed_output.h"

namespace jorv {

inline constexpr std::string_view kAgeVersionLine = "age-encryption.org/v1\n";
inline constexpr size_t kAgeMacBytes = 32;

// A recipient stanza: its arguments (the first names its type) and its body.
struct AgeStanza {
  std::vector<std::string> args;
  std::vector<uint8_t> body;
};

// A header as read: its stanzas, the bytes its MAC covers (from the version
// line to the "---" of the MAC line) and the MAC.
struct AgeHeader {
  std::vector<AgeStanza> stanzas;
  std::string mac_input;
  std::array<uint8_t, kAgeMacBytes> mac{};
};

// Base64 without '=' padding, as age's header writes it.
std::string age_base64(std::span<const uint8_t> bytes);
// The bytes of canonical unpadded base64 `text`; nullopt for any other text
// (a character outside the alphabet, padding, non-zero spare bits).
std::optional<std::vector<uint8_t>> age_unbase64(std::string_view text);

// Reads a source through a buffer of its own, so that the header can be read
// a line at a time and the payload after it in large pieces, without
// reading anything twice. The source must outlive the reader.
class AgeReader : public CryptSource {
 public:
  explicit AgeReader(CryptSource& source);

  size_t read(char* out, size_t max) override;
  // The next up to `n` bytes without taking them; fewer only at the end.
  std::string_view peek(size_t n);
  // Takes the next line with its "\n", if it ends within `max` bytes;
  // nullopt if it does not (the bytes read stay taken). The last line may
  // lack its "\n"; an empty result means the end.
  std::optional<std::string> line(size_t max);

 private:
  bool fill();  // reads more into the buffer; false at the end
  std::string take(size_t n);

  CryptSource& source_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
};

// Reads a header from `in`, which is left at the payload's first byte.
// Throws AgeError(AgeFault::header) for anything the format does not allow,
// and the errors of the source.
AgeHeader read_age_header(AgeReader& in);

// The header text of `stanzas` up to and including the "---" of the MAC line.
std::string age_header_text(const std::vector<AgeStanza>& stanzas);

// The MAC line that ends a header whose text is `mac_input`: " ", the MAC in
// base64 and "\n".
std::string age_mac_line(std::span<const uint8_t, kAgeMacBytes> mac);

}  // namespace jorv
