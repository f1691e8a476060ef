// SPDX-License-Identifier: Apache-2.0
// Randomness statistics: edge cases, the figures of the classic `ent` tool on
// the same bytes, and the exact table that dump_ent prints.
#include "harvest/mini_ent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harvest/harvest_support.h"

namespace jorv {
namespace {

// Each call uses a fresh MiniEnt, so no counts carry over from one sequence to the next.
EntStats analyze(const std::vector<uint8_t>& bytes) { return MiniEnt().analyze(bytes); }

TEST(MiniEnt, EmptySequence) {
  const auto s = analyze({});
  EXPECT_EQ(s.at("Count"), 0);
  EXPECT_EQ(s.at("Heads"), 0);
  EXPECT_EQ(s.at("Entropy"), 0);
  // With no bytes the mean has nothing to divide by. NaN equals nothing, itself included, so these
  // two need isnan.
  EXPECT_TRUE(std::isnan(s.at("Mean")));
  EXPECT_TRUE(std::isnan(s.at("MonteCarloPi")));
  EXPECT_EQ(s.at("Serial-Corr"), -100000);
}

TEST(MiniEnt, EdgeCases) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const auto every_value = analyze(all);
  // Each of the 256 values occurs once, so each has probability 1/256 and carries 8 bits.
  EXPECT_EQ(every_value.at("Entropy"), 8);
  EXPECT_EQ(every_value.at("Mean"), 127.5);

  const auto ones = analyze(std::vector<uint8_t>(32, 0xFF));
  // Heads counts the one bits: 32 bytes of 8 set bits give 256.
  EXPECT_EQ(ones.at("Heads"), 256);
  EXPECT_EQ(ones.at("Mean"), 255);
  EXPECT_EQ(ones.at("Entropy"), 0);
  // Equal bytes have no variance to divide the correlation by, so the result is the marker
  // -100000, as for the empty sequence.
  EXPECT_EQ(ones.at("Serial-Corr"), -100000);

  // A point takes six bytes, three for each coordinate, so five bytes make none.
  EXPECT_TRUE(std::isnan(analyze({1, 2, 3, 4, 5}).at("MonteCarloPi")));
  // One point (0,0) inside the circle; the seventh byte never enters.
  EXPECT_EQ(analyze({0, 0, 0, 0, 0, 0, 255}).at("MonteCarloPi"), 4);
  // Both coordinates are at their maximum, outside the circle: 4 * 0 / 1 = 0.
  EXPECT_EQ(analyze({255, 255, 255, 255, 255, 255}).at("MonteCarloPi"), 0);
}

// The top byte of each state, starting from 1. The unsigned product wraps modulo 2^64, so the
// sequence is the same on every platform.
std::vector<uint8_t> lcg_bytes(size_t n) {
  std::vector<uint8_t> bytes;
  uint64_t x = 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    bytes.push_back(static_cast<uint8_t>(x >> 56));
  }
  return bytes;
}

std::vector<uint8_t> fixture_raster() {
  const std::string file = testing::read_file(testing::fixture_path("a.ppm"));
  // Counting 96 * 80 * 3 = 23040 bytes back from the end skips the header whatever its length.
  return std::vector<uint8_t>(file.end() - 96 * 80 * 3, file.end());
}

TEST(MiniEnt, AgreesWithEnt) {
  // `ent -t` on the same bytes (Monte Carlo to nine places from plain `ent`).
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    double entropy, mean, pi, serial;
  };
  const std::vector<Case> cases = {
      {"lcg", lcg_bytes(100000), 7.998219, 127.515740, 3.149405976, 0.004670},
      {"raster", fixture_raster(), 7.990492, 127.859592, 2.955208333, 0.002934},
      {"short", {1, 2, 3, 250, 7, 9, 200, 13, 0, 255, 77}, 3.459432, 74.272727, 4.0, -0.300636},
  };
  for (const auto& c : cases) {
    const auto s = analyze(c.bytes);
    EXPECT_EQ(s.at("Count"), static_cast<double>(c.bytes.size())) << c.name;
    // The tolerances are half a unit in the last place quoted: 5e-7 for six decimals, 5e-10 for
    // nine.
    EXPECT_NEAR(s.at("Entropy"), c.entropy, 5e-7) << c.name;
    EXPECT_NEAR(s.at("Mean"), c.mean, 5e-7) << c.name;
    EXPECT_NEAR(s.at("MonteCarloPi"), c.pi, 5e-10) << c.name;
    EXPECT_NEAR(s.at("Serial-Corr"), c.serial, 5e-7) << c.name;
  }
}

// The cut at 500 falls inside a Monte Carlo point (83 * 6 = 498) and between two neighbouring
// bytes, so both must carry over between calls. Lengths 0 and -3 must add nothing. The results are
// compared exactly, without tolerance.
TEST(MiniEnt, RunningAdditionsMatchOneAnalysis) {
  const auto bytes = lcg_bytes(1001);
  MiniEnt ent;
  ent.rt_add(bytes.data(), 500);
  ent.rt_add(bytes.data() + 500, 0);
  ent.rt_add(bytes.data() + 500, -3);
  ent.rt_add(bytes.data() + 500, 501);
  double entropy, mean, pi, serial;
  ent.rt_end(entropy, mean, pi, serial);
  const auto whole = analyze(bytes);
  EXPECT_EQ(entropy, whole.at("Entropy"));
  EXPECT_EQ(mean, whole.at("Mean"));
  EXPECT_EQ(pi, whole.at("MonteCarloPi"));
  EXPECT_EQ(serial, whole.at("Serial-Corr"));
}

std::string table(const EntStats& stats, Tessaret::Hdr hdr, std::optional<std::string_view> label) {
  const auto t = testing::run_with_pin("123456");
  // The capture must be in place before dump_ent writes to std::cerr.
  testing::Capture err(std::cerr);
  t->dump_ent(stats, hdr, label);
  return err.text();
}

TEST(DumpEnt, PrintsTheTableExactly) {
  const EntStats stats{{"Count", 32768},           {"Entropy", 7.994411},
                       {"Heads", 131022},          {"Mean", 127.4521},
                       {"MonteCarloPi", 3.142271}, {"Serial-Corr", 0.000512389}};
  const std::string header =
      "       Count      Entropy        Heads         Mean MonteCarloPi  Serial-Corr \n";
  const std::string rule =
      "------------ ------------ ------------ ------------ ------------ ------------ \n";
  const std::string row =
      "       32768,     7.99441,      131022,     127.452,     3.14227, 0.000512389,\n";
  using Hdr = Tessaret::Hdr;
  EXPECT_EQ(table(stats, Hdr::header, std::nullopt), header + rule + row);
  EXPECT_EQ(table(stats, Hdr::no_header, std::nullopt), row);
  // A label is right-aligned in ten columns and followed by a space; header_only leaves out the
  // row.
  EXPECT_EQ(table(stats, Hdr::header_only, "PIN"), "       PIN " + header + "---------- " + rule);
  EXPECT_EQ(table(stats, Hdr::no_header, "012345"), "    012345 " + row);
  // A label of twelve characters is not cut; it pushes the row two columns right.
  EXPECT_EQ(table(stats, Hdr::no_header, "a-long-label"), "a-long-label " + row);
}

TEST(DumpEnt, DefaultDoubleFormat) {
  EXPECT_EQ(table(analyze({}), Tessaret::Hdr::no_header, std::nullopt),
            "           0,           0,           0,         nan,         nan,     -100000,\n");
  // Six significant digits: 1048576 turns to exponent form and 123456.4 loses its fraction. The
  // row has one column for each entry given, not a fixed six.
  const EntStats big{{"Count", 1048576}, {"Mean", 0.00001234}, {"X", 123456.4}};
  EXPECT_EQ(table(big, Tessaret::Hdr::no_header, std::nullopt),
            " 1.04858e+06,   1.234e-05,      123456,\n");
}

}  // namespace
}  // namespace jorv
