// SPDX-License-Identifier: Apache-2.0

#include "app/numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "crypt/secure.h"

namespace jorv {
namespace {

// Reads with the C library's `convert` (strtoll or strtoull) from a copy that
// ends in a zero, as the library needs.
template <class Number, class Text, class Convert>
NumberRead<Number> read_with(std::string_view text, int base, Convert convert) {
  const Text copy(text.begin(), text.end());
  char* end = nullptr;
  // The library sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const Number value = convert(copy.c_str(), &end, base);
  if (end == copy.c_str()) return {0, NumberFault::no_number};
  const auto length = static_cast<size_t>(end - copy.c_str());
  // The length is kept even here, so that runs_into_name can still look at what follows an
  // overlong number.
  if (errno == ERANGE) return {0, NumberFault::out_of_range, length};
  return {value, NumberFault::none, length};
}

}  // namespace

NumberRead<int64_t> read_decimal(std::string_view text) {
  return read_with<int64_t, std::string>(text, 10, std::strtoll);
}

NumberRead<uint64_t> read_hexadecimal(std::string_view text) {
  return read_with<uint64_t, SecureString>(text, 16, std::strtoull);
}

// For "2024.enc" the length is 4 and text[4] is '.', so true; a length of 0, as for "./a", gives
// false.
bool runs_into_name(std::string_view text, size_t length) {
  return length > 0 && length < text.size() && (text[length] == '.' || text[length] == '/');
}

bool starts_number(std::string_view text) {
  return !text.empty() &&
         (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+');
}

NumberRead<int64_t> times_kibi(int64_t number) {
  // Rounds down to 9007199254740991. The bound is symmetric, so -9007199254740992 is refused
  // although its product would just fit.
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max() / 1024;
  if (number > kLargest || number < -kLargest) return {0, NumberFault::out_of_range};
  return {number * 1024, NumberFault::none};
}

}  // namespace jorv
