// SPDX-License-Identifier: Apache-2.0
// age's ASCII armor: the strict PEM form of an age file, between the lines
// "-----BEGIN AGE ENCRYPTED FILE-----" and "-----END AGE ENCRYPTED FILE-----",
// in padded base64 lines of 64 columns, the last one shorter or full.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "crypt/age_header.h"
#include "crypt/streamed_output.h"

namespace jorv {

inline constexpr std::string_view kAgeArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kAgeArmorEnd = "-----END AGE ENCRYPTED FILE-----";

// Writes the armor of the bytes it is given to another sink: lines of 64
// columns ended by "\n". commit() writes the last line and the end line,
// then commits the other sink.
class AgeArmorSink : public CryptSink {
 public:
  explicit AgeArmorSink(CryptSink& out) : out_(out) {}

  void write(std::string_view bytes) override;
  void commit() override;
  bool in_place() const override { return out_.in_place(); }

 private:
  void put_lines(std::string_view bytes);  // whole lines of 48 bytes

  CryptSink& out_;
  bool begun_ = false;
  std::string pending_;  // fewer bytes than a line holds
};

// Gives the bytes an armored file stands for, read from `in` a line at a
// time. Leading and trailing whitespace and CRLF line ends are allowed;
// anything else outside the strict form throws AgeError(AgeFault::armor):
// another first line, headers, a line over 64 columns, a short or empty line
// before the last, non-canonical base64 or padding, data after the end line.
class AgeArmorSource : public CryptSource {
 public:
  explicit AgeArmorSource(AgeReader& in) : in_(in) {}

  size_t read(char* out, size_t max) override;

 private:
  void begin();
  // Decodes the next line into decoded_; false at the end line.
  bool next_line();
  void check_trailing();

  AgeReader& in_;
  bool begun_ = false, ended_ = false, short_line_ = false;
  std::string decoded_;
  size_t taken_ = 0;  // of decoded_
};

}  // namespace jorv
