// SPDX-License-Identifier: Apache-2.0
// Golden key vectors: images made by tests/fixtures/harvest/make_images.py,
// PINs, factors, session keys, every mode at every key size, work levels 1
// and 2, and the key pools that tests/key_reference.py derives independently
// (W from PyNaCl's Argon2id). A change to any of these keys loses users'
// data: never regenerate them to make a test pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypt/encoding.h"
#include "harvest/harvest_support.h"
#include "support/session.h"

namespace jorv {
namespace {

struct Golden {
  int32_t work = 0;
  std::string pin_work;  // W in hex, at a work level above 0
  std::string pin, factor;
  std::optional<uint64_t> session_key;
  std::string mode;
  int bits = 0;
  int64_t pool = 0;
  std::vector<std::string> images;
  uint64_t duplicates = 0, pixels = 0;
  std::string keys;  // the whole pool in hex
  std::string line;
};

std::string from_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  if (hex != "-") from_hex_string(hex, bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The vectors without a work level, or with one (golden_work_keys.txt, whose
// lines start with the level and W).
std::vector<Golden> golden_vectors(bool with_work = false) {
  std::vector<Golden> vectors;
  std::istringstream file(testing::read_file(
      testing::fixture_path(with_work ? "golden_work_keys.txt" : "golden_keys.txt")));
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    Golden g;
    if (with_work) in >> g.work >> g.pin_work;
    std::string pin, factor, session, images;
    in >> pin >> factor >> session >> g.mode >> g.bits >> g.pool >> images >> g.duplicates >>
        g.pixels >> g.keys;
    g.pin = from_hex(pin);
    g.factor = from_hex(factor);
    if (session != "-") g.session_key = std::stoull(session, nullptr, 16);
    g.images = split(images, ',');
    g.line = line.substr(0, 80);
    vectors.push_back(g);
  }
  return vectors;
}

TEST(GoldenKeys, FilesAreWhatTheReferenceDerives) {
  const std::string script = std::string(TESSARET_FIXTURES) + "/../key_reference.py";
  EXPECT_EQ(std::system((std::string(TESSARET_PYTHON) + " '" + script + "'").c_str()), 0);
}

TEST(GoldenKeys, CoverEveryModeAndKeySize) {
  const auto vectors = golden_vectors();
  std::set<std::pair<std::string, int>> seen;
  for (const auto& g : vectors) seen.insert({g.mode, g.bits});
  EXPECT_EQ(seen.size(), 24u);
}

std::string hex(const SecureBytes& bytes) {
  return to_hex_string(bytes.data(), bytes.data() + bytes.size());
}

// The run object of vector `g` with its images, W and walk ready.
std::unique_ptr<Tessaret> prepared_run(const Golden& g) {
  auto t = testing::run_with_pin(g.pin);
  t->factor = g.factor;
  t->session_key = g.session_key;
  t->key_bits = g.bits;
  t->set_mode(g.mode);
  t->pool_size = g.pool;
  t->work_level = g.work;
  testing::give_images(*t, g.images);
  t->work_pin();
  t->process_pin();
  return t;
}

TEST(GoldenKeys, WalkAndModesDeriveTheReferencePools) {
  for (const auto& g : golden_vectors()) {
    auto t = prepared_run(g);
    EXPECT_TRUE(t->pin_work.empty()) << g.line;
    (t.get()->*t->harvesters.at(t->mode))(WalkThreads::one);
    EXPECT_EQ(hex(t->key_pool), g.keys) << g.line;
    EXPECT_EQ(t->prng_duplicates, g.duplicates) << g.line;
    EXPECT_EQ(t->visited.size(), g.pixels) << g.line;
  }
}

TEST(GoldenKeys, WorkLevelsDeriveTheReferenceWAndPools) {
  const auto vectors = golden_vectors(true);
  std::set<int32_t> levels;
  for (const auto& g : vectors) {
    levels.insert(g.work);
    auto t = prepared_run(g);
    EXPECT_EQ(hex(t->pin_work), g.pin_work) << g.line;
    (t.get()->*t->harvesters.at(t->mode))(WalkThreads::one);
    EXPECT_EQ(hex(t->key_pool), g.keys) << g.line;
    EXPECT_EQ(t->prng_duplicates, g.duplicates) << g.line;
    EXPECT_EQ(t->visited.size(), g.pixels) << g.line;
  }
  EXPECT_EQ(levels, (std::set<int32_t>{1, 2}));
}

// The program's words for vector `g`, with the PIN given by `pin_words`.
std::vector<std::string> program_args(const Golden& g, std::vector<std::string> pin_words) {
  std::vector<std::string> args = {"-f", g.factor, "-a", std::to_string(g.bits),
                                   "-m", g.mode,   "-o", std::to_string(g.pool),
                                   "-s", "0:h"};
  args.insert(args.begin(), pin_words.begin(), pin_words.end());
  if (g.work > 0) args.insert(args.end(), {"-work", std::to_string(g.work)});
  if (g.session_key) {
    std::ostringstream session;
    session << std::hex << *g.session_key;
    args.insert(args.end(), {"-y", session.str()});
  }
  for (const auto& name : g.images) args.push_back(testing::fixture_path(name));
  return args;
}

std::string expected_keys(const Golden& g) {
  std::string expected;
  const size_t key_digits = static_cast<size_t>(g.bits / 4);
  for (int64_t i = 0; i < g.pool; ++i) expected += g.keys.substr(i * key_digits, key_digits) + "\n";
  return expected;
}

// The PIN typed on the command line, read from a file (CR LF line end) and
// typed at the terminal prompt gives the same keys on every vector.
TEST(GoldenKeys, EveryWayOfGivingThePinGivesTheReferenceKeys) {
  testing::TempDir dir;
  const std::string pin_file = dir.file("pin");
  for (const Golden& g : golden_vectors()) {
    testing::write_file(pin_file, g.pin + "\r\n");
    const auto typed = testing::run_tessaret(program_args(g, {"-pin", g.pin}));
    const auto from_file = testing::run_tessaret(program_args(g, {"-pin-file", pin_file}));
    const auto prompted = testing::run_in_session(program_args(g, {"-pin", "-"}), {g.pin + "\n"});
    EXPECT_EQ(typed.out, expected_keys(g)) << g.line;
    EXPECT_EQ(from_file.out, expected_keys(g)) << g.line;
    EXPECT_EQ(prompted.out, expected_keys(g)) << g.line << "\n" << prompted.terminal;
  }
}

// At a work level, W takes the PIN as the run holds it: typed, or read from a
// file without its line end. The vectors take the two ways in turn.
TEST(GoldenKeys, ProgramPrintsTheReferenceKeysAtWorkLevels) {
  testing::TempDir dir;
  const std::string pin_file = dir.file("pin");
  const auto vectors = golden_vectors(true);
  for (size_t k = 0; k < vectors.size(); ++k) {
    const Golden& g = vectors[k];
    testing::write_file(pin_file, g.pin + "\r\n");
    const auto pin_words = k % 2 ? std::vector<std::string>{"-pin-file", pin_file}
                                 : std::vector<std::string>{"-pin", g.pin};
    const auto r = testing::run_tessaret(program_args(g, pin_words));
    ASSERT_EQ(r.status, 0) << g.line << "\n" << r.err;
    EXPECT_EQ(r.out, expected_keys(g)) << g.line;
  }
}

// The whole program: loading, X-file order, options and the key report. The
// vectors run by combination, mode and key size; each mode of each
// combination runs once, every key size of each mode in some combination.
TEST(GoldenKeys, ProgramPrintsTheReferenceKeys) {
  const auto vectors = golden_vectors();
  for (size_t k = 0; k < vectors.size(); ++k) {
    if ((k / 4 % 6 + k / 24) % 4 != k % 4) continue;
    const Golden& g = vectors[k];
    std::vector<std::string> args = {"-p", g.pin,
                                     "-f", g.factor,
                                     "-a", std::to_string(g.bits),
                                     "-m", g.mode,
                                     "-o", std::to_string(g.pool),
                                     "-s", "0:h"};
    if (g.session_key) {
      std::ostringstream session;
      session << std::hex << *g.session_key;
      args.insert(args.end(), {"-y", session.str()});
    }
    for (const auto& name : g.images) args.push_back(testing::fixture_path(name));
    const auto r = testing::run_tessaret(args);
    ASSERT_EQ(r.status, 0) << g.line << "\n" << r.err;
    std::string expected;
    const size_t key_digits = static_cast<size_t>(g.bits / 4);
    for (int64_t i = 0; i < g.pool; ++i)
      expected += g.keys.substr(i * key_digits, key_digits) + "\n";
    EXPECT_EQ(r.out, expected) << g.line;
    const std::string duplicates = "PRNG duplicates=" + std::to_string(g.duplicates) + " in " +
                                   std::to_string(g.pixels) + " pixels\n";
    EXPECT_NE(r.err.find(duplicates), std::string::npos) << g.line << "\n" << r.err;
  }
}

}  // namespace
}  // namespace jorv
