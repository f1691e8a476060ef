// SPDX-License-Identifier: Apache-2.0

#include "app/warnings.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "files/file_access.h"

namespace jorv {
namespace {

// Compares with the ASCII digits directly, so the locale plays no part. Empty text gives true.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The format must hold one conversion for a double; output past 31 characters is cut.
std::string printed(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Pads to four octal digits: permission bits of 420 print as 0644.
std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

std::optional<std::string> pin_digits_warning(std::string_view pin, int work_level) {
  // The length test comes before substr, because with fewer than six characters pin.size() - 6
  // would wrap around. The PIN x123456 gets no warning, as its last six are digits.
  if (work_level > 0 || pin.size() < 6 || all_digits(pin.substr(pin.size() - 6))) {
    return std::nullopt;
  }
  // The low four bits of a (0x61), A (0x41) and 1 (0x31) are all 1, which is why the three
  // examples share a key.
  return "Warning: at -work 0 each of the PIN's last six characters counts only as a digit 0 "
         "to 9 (abcdef, ABCDEF and 123456 give one key): those six are worth what six digits "
         "are, whatever they hold. -work 1 makes every character count.";
}

std::optional<std::string> pool_bias_warning(std::string_view mode, const PoolBias& bias) {
  const bool ones = ones_biased(bias), serial = serially_correlated(bias);
  if (!ones && !serial) return std::nullopt;
  std::ostringstream text;
  text << "Warning: -mode " << mode << " gives biased keys here:";
  if (ones) {
    // one_bits is a fraction of 1: 0.507 prints as 50.7 %.
    text << " " << printed("%.1f", bias.one_bits * 100) << " % one bits, "
         << printed("%.0f", bias.deviations) << " standard deviations from half";
  }
  if (serial) {
    // The semicolon joins two findings and is left out when this one stands alone. For 1000000
    // bytes, 5/sqrt gives 0.005.
    text << (ones ? ";" : "") << " serial correlation " << printed("%.3g", bias.serial_corr)
         << ", beyond " << printed("%.3g", bias.serial_limit) << " (5/sqrt of " << bias.bytes
         << " bytes)";
  }
  text << ". The keys are what they always were; -mode lowxor or pixelxor gives uniform keys.";
  return text.str();
}

std::string readable_secret_warning(std::string_view what, unsigned mode) {
  return "Warning: " + std::string(what) + " can be read by other users (mode " + octal(mode) +
         "): make it readable by its owner alone (chmod 600).";
}

void warn_if_others_read(std::string_view path, std::string_view what) {
  // An empty result prints nothing; otherwise it holds the mode that the warning shows.
  if (const auto mode = others_may_read(path)) {
    std::cerr << readable_secret_warning("the " + std::string(what) + " " + std::string(path),
                                         *mode)
              << std::endl;
  }
}

}  // namespace jorv
