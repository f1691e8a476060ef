// Golden key vectors: images made by tests/fixtures/harvest/make_images.py,
// PINs, factors, session keys, every mode at every key size, and the key
// pools that tests/key_reference.py derives independently. A change to any
// of these keys loses users' data: never regenerate them to make a test pass.
#include <gtest/gtest.h>

#include <cstdlib>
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

std::vector<Golden> golden_vectors() {
  std::vector<Golden> vectors;
  std::istringstream file(testing::read_file(testing::fixture_path("golden_keys.txt")));
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    Golden g;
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

TEST(GoldenKeys, FileIsWhatTheReferenceDerives) {
  const std::string script = std::string(TESSARET_FIXTURES) + "/../key_reference.py";
  EXPECT_EQ(std::system(("python3 '" + script + "'").c_str()), 0);
}

TEST(GoldenKeys, CoverEveryModeAndKeySize) {
  const auto vectors = golden_vectors();
  std::set<std::pair<std::string, int>> seen;
  for (const auto& g : vectors) seen.insert({g.mode, g.bits});
  EXPECT_EQ(seen.size(), 24u);
}

TEST(GoldenKeys, WalkAndModesDeriveTheReferencePools) {
  for (const auto& g : golden_vectors()) {
    auto t = testing::run_with_pin(g.pin);
    t->factor = g.factor;
    t->session_key = g.session_key;
    t->key_bits = g.bits;
    t->set_mode(g.mode);
    t->pool_size = g.pool;
    testing::give_images(*t, g.images);
    t->process_pin();
    (t.get()->*t->harvesters.at(t->mode))();
    EXPECT_EQ(to_hex_string(t->key_pool.data(), t->key_pool.data() + t->key_pool.size()), g.keys)
        << g.line;
    EXPECT_EQ(t->prng_duplicates, g.duplicates) << g.line;
    EXPECT_EQ(t->visited.size(), g.pixels) << g.line;
  }
}

// The program's words for vector `g`, with the PIN given by `pin_words`.
std::vector<std::string> program_args(const Golden& g, std::vector<std::string> pin_words) {
  std::vector<std::string> args = {"-f", g.factor, "-a", std::to_string(g.bits),
                                   "-m", g.mode,   "-o", std::to_string(g.pool),
                                   "-s", "0:h"};
  args.insert(args.begin(), pin_words.begin(), pin_words.end());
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
