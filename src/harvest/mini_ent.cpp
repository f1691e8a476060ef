// SPDX-License-Identifier: Apache-2.0

#include "harvest/mini_ent.h"

#include <bit>
#include <cmath>
#include <limits>

namespace jorv {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A quotient with nothing to divide by is not a number (a positive nan, so
// that it prints as "nan").
double quotient(double numerator, uint64_t denominator) {
  return denominator == 0 ? kNan : numerator / static_cast<double>(denominator);
}

}  // namespace

// Starts from a reset, so one object can analyze many inputs in turn; rt_add gathers the sums and
// rt_end turns them into results. For empty input the mean and pi are nan, the entropy 0.
std::map<std::string, double> MiniEnt::analyze(std::span<const uint8_t> bytes) {
  reset();
  rt_add(bytes.data(), static_cast<int64_t>(bytes.size()));
  uint64_t heads = 0;
  for (const uint8_t c : bytes) heads += std::popcount(c);
  double entropy, mean, pi, serial_corr;
  rt_end(entropy, mean, pi, serial_corr);
  return {
      {"Count", static_cast<double>(bytes.size())},
      {"Entropy", entropy},
      {"Heads", static_cast<double>(heads)},
      {"Mean", mean},
      {"MonteCarloPi", pi},
      {"Serial-Corr", serial_corr},
  };
}

void MiniEnt::reset() { *this = MiniEnt(); }

void MiniEnt::rt_add(const uint8_t* data, int64_t length) {
  for (int64_t i = 0; i < length; ++i) {
    const uint8_t c = data[i];
    ++counts_[c];
    ++total_;
    add_monte_carlo(c);
    add_serial(c);
  }
}

// Six bytes make one point: the first three its x, the last three its y.
void MiniEnt::add_monte_carlo(uint8_t c) {
  monte_[monte_pos_++] = c;
  if (monte_pos_ < 6) return;
  monte_pos_ = 0;
  ++tries_;
  x_ = (monte_[0] * 256.0 + monte_[1]) * 256.0 + monte_[2];
  y_ = (monte_[3] * 256.0 + monte_[4]) * 256.0 + monte_[5];
  if (x_ * x_ + y_ * y_ <= in_circle_) ++inside_;
}

void MiniEnt::add_serial(double u) {
  if (first_sample_) {
    first_sample_ = false;
    previous_ = 0;
    u0_ = u;
  } else {
    // Sums the products of neighbouring bytes; the first byte has no predecessor and is kept in
    // u0_ for rt_end to close the ring.
    t1_ += previous_ * u;
  }
  t2_ += u;
  t3_ += u * u;
  previous_ = u;
}

void MiniEnt::rt_end(double& entropy, double& mean, double& pi, double& serial_corr) {
  t1_ += previous_ * u0_;  // the last byte neighbours the first
  // Squares the sum in place, so rt_end may run only once per reset, after the last rt_add.
  t2_ *= t2_;
  const double total = static_cast<double>(total_);
  const double d = total * t3_ - t2_;
  // Bytes 1, 2, 3 give t1_ 11, t2_ 36 and t3_ 14, so (33 - 36) / (42 - 36) = -0.5. When all bytes
  // are equal, or there are none, d is 0 and the fixed value stands in.
  serial_corr_ = d == 0.0 ? -100000.0 : (total * t1_ - t2_) / d;
  double sum = 0;
  entropy_ = 0;
  for (int i = 0; i < 256; ++i) {
    const double p = quotient(static_cast<double>(counts_[i]), total_);
    // Skips absent bytes, whose 0 times infinity would turn the sum into nan, and also the nan
    // that empty input gives.
    if (p > 0) entropy_ += p * std::log2(1.0 / p);
    sum += i * static_cast<double>(counts_[i]);
  }
  mean_ = quotient(sum, total_);
  // The share of points inside approximates a quarter circle's area, pi / 4. Leftover bytes short
  // of six make no point, so inputs under six bytes give nan.
  pi_ = quotient(4.0 * static_cast<double>(inside_), tries_);
  entropy = entropy_;
  mean = mean_;
  pi = pi_;
  serial_corr = serial_corr_;
}

}  // namespace jorv
