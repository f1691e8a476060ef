// SPDX-License-Identifier: Apache-2.0
// Classic randomness statistics of a byte sequence: entropy, mean, Monte Carlo
// estimate of pi and serial correlation, with the figures of the `ent` tool.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace jorv {

// Statistics of a byte sequence, by name: Count, Entropy, Heads, Mean,
// MonteCarloPi, Serial-Corr.
using EntStats = std::map<std::string, double>;

// Which part of the statistics table a call prints: a row of values, the
// header (names and rule) before the row, or the header alone.
enum class EntRows { values, header_and_values, header_only };

// Prints `rows` of the table of `stats` to `out`: right-aligned cells of 12
// characters, values in the stream's default double format, and a label
// column of 10 characters before them when `label` is given.
void print_ent_table(std::ostream& out, const EntStats& stats, EntRows rows,
                     std::optional<std::string_view> label);

class MiniEnt {
 public:
  // Resets, measures every byte of `bytes` in order, and returns the six
  // statistics by name: Count, Entropy, Heads, Mean, MonteCarloPi,
  // Serial-Corr. An empty or short sequence gives nan where a figure has no
  // samples, and Serial-Corr -100000 when all bytes are equal.
  EntStats analyze(std::span<const uint8_t> bytes);

  // Measures `length` more bytes from `data` (none when `length` <= 0).
  void rt_add(const uint8_t* data, int64_t length);

  // Completes the measurement: entropy in bits per byte, mean byte value,
  // estimate of pi and serial-correlation coefficient.
  void rt_end(double& entropy, double& mean, double& pi, double& serial_corr);

 private:
  void reset();
  void add_monte_carlo(uint8_t c);
  void add_serial(double u);

  bool first_sample_ = true;
  std::array<uint64_t, 256> counts_{};
  uint64_t total_ = 0;
  std::array<uint32_t, 6> monte_{};
  int monte_pos_ = 0;
  uint64_t tries_ = 0;
  uint64_t inside_ = 0;
  // Points are two 24-bit coordinates; inside the quarter circle of radius
  // 256^3 - 1 when x^2 + y^2 is at most this bound.
  double in_circle_ = 281474943156225.0;
  double x_ = 0, y_ = 0;
  double u0_ = 0, previous_ = 0, t1_ = 0, t2_ = 0, t3_ = 0;
  double entropy_ = 0, mean_ = 0, pi_ = 0, serial_corr_ = 0;
};

}  // namespace jorv
