// SPDX-License-Identifier: Apache-2.0
// What many test files share: hexadecimal test vectors, the cipher library's
// verification failure, the failure of a whole run, report lines matched
// against patterns, and a captured standard stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/encoding.h"
#include "support/process.h"

namespace jorv::testing {

// The bytes of the hexadecimal `text`, read as from_hex_string reads it.
inline std::vector<uint8_t> unhex(std::string_view text) {
  std::vector<uint8_t> bytes;
  from_hex_string(text, bytes);
  return bytes;
}

// The 256-bit key (bytes 00 to 1f) that the whole-process crypt tests give
// with -key.
inline const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// What Crypto++ says when a tag does not verify; it reaches the user as is.
inline const std::string kVerifyFailure = "HashVerificationFilter: message hash or MAC not valid";

// Expects `r` to have failed as the entry point reports a failure: status 1
// and "Exception: <message>" as the last line of standard error, with its
// line end (a hint line may come before it). `what` names the case.
inline void expect_failure(const ProcessResult& r, std::string_view message,
                           std::string_view what = "") {
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(exception_line(r.err), "Exception: " + std::string(message)) << what;
  EXPECT_TRUE(r.err.ends_with('\n')) << what;
}

// The lines of `text` without their line ends; a last line without one counts.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether `text` reads as `pattern`, in which each '#' stands for one or more
// decimal digits: matches(line, "Image decode time=#ms").
inline bool matches(std::string_view text, std::string_view pattern) {
  size_t t = 0;
  for (const char p : pattern) {
    if (p != '#') {
      if (t == text.size() || text[t++] != p) return false;
      continue;
    }
    const size_t start = t;
    while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
    if (t == start) return false;
  }
  return t == text.size();
}

// Collects what is written to `stream` while it lives.
class Capture {
 public:
  explicit Capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
  ~Capture() { stream_.rdbuf(old_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostream& stream_;
  std::ostringstream text_;
  std::streambuf* old_;
};

}  // namespace jorv::testing
