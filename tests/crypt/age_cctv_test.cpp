// SPDX-License-Identifier: Apache-2.0
// The published C2SP age test vectors (npm cctv-age, installed by the
// set-up): every vector that X25519 identities, or none, can decide runs
// through the engine, into a pipe-like sink and into a file-like one.
// Vectors that need a passphrase or a post-quantum identity are skipped and
// counted. Missing vectors fail the test: the set-up installs them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypt/age_file.h"
#include "support/crypt_memory.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::MemorySink;
using testing::StringSource;

// A vector: its header's fields (a field may repeat) and the age file.
struct Vector {
  std::multimap<std::string, std::string> fields;
  std::string file;

  std::vector<std::string> all(const std::string& key) const {
    std::vector<std::string> values;
    for (auto [at, end] = fields.equal_range(key); at != end; ++at) values.push_back(at->second);
    return values;
  }
  std::string one(const std::string& key) const {
    const auto at = fields.find(key);
    return at == fields.end() ? "" : at->second;
  }
};

std::string inflate_zlib(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char piece[1 << 16];
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(piece, sizeof piece - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

Vector read_vector(const fs::path& path) {
  const std::string text = testing::read_file(path);
  Vector v;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != at; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    const size_t colon = line.find(": ");
    v.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  v.file = text.substr(at + 1);
  if (v.one("compressed") == "zlib") v.file = inflate_zlib(v.file);
  return v;
}

// The fault a vector's "expect" names; nullopt for success.
std::optional<AgeFault> expected_fault(const std::string& expect) {
  static const std::map<std::string, AgeFault> kFaults = {
      {"no match", AgeFault::no_match},       {"HMAC failure", AgeFault::header_mac},
      {"header failure", AgeFault::header},   {"armor failure", AgeFault::armor},
      {"payload failure", AgeFault::payload},
  };
  if (expect == "success") return std::nullopt;
  const auto at = kFaults.find(expect);
  EXPECT_NE(at, kFaults.end()) << "unknown expectation " << expect;
  return at == kFaults.end() ? std::nullopt : std::optional(at->second);
}

// Decrypts `v` into `sink`: the fault, or nullopt on success. Any other
// exception fails the test.
std::optional<AgeFault> decrypt(const Vector& v, const std::vector<AgeSecretKey>& identities,
                                MemorySink& sink) {
  // Short reads, as from a pipe, cross every boundary of the reader.
  StringSource source(v.file, 7000);
  try {
    age_decrypt(source, sink, identities);
    return std::nullopt;
  } catch (const AgeFaultKind& fault) {
    return fault.age_fault();
  }
}

// Whether `v` passes: its outcome in both kinds of sink, with the plaintext
// or the released prefix hashing to its payload.
bool passes(const std::string& name, const Vector& v, const std::vector<AgeSecretKey>& identities) {
  const std::optional<AgeFault> expected = expected_fault(v.one("expect"));
  MemorySink pipe(true), file(false);
  const std::optional<AgeFault> in_pipe = decrypt(v, identities, pipe);
  const std::optional<AgeFault> in_file = decrypt(v, identities, file);
  bool ok = in_pipe == expected && in_file == expected;
  EXPECT_EQ(in_pipe, expected) << name;
  EXPECT_EQ(in_file, expected) << name;
  if (!expected || *expected == AgeFault::payload) {
    ok = ok && testing::sha256_hex(pipe.seen()) == v.one("payload");
    EXPECT_EQ(testing::sha256_hex(pipe.seen()), v.one("payload")) << name;
  }
  // A file target shows the whole plaintext, or nothing at all.
  EXPECT_EQ(file.committed(), !expected) << name;
  EXPECT_EQ(file.seen(), expected ? "" : pipe.seen()) << name;
  return ok && file.committed() == !expected;
}

TEST(AgeVectors, EveryX25519VectorHasItsOutcome) {
  const fs::path module = fs::path(TESSARET_NPM) / "node_modules/cctv-age/index.js";
  ASSERT_TRUE(fs::exists(module)) << module << " is missing: run bash scripts/setup.sh";
  testing::TempDir dir;
  ASSERT_EQ(testing::run_shell("node " + testing::shell_quote(TESSARET_NPM "/dump_cctv.mjs") + " " +
                               testing::shell_quote(module.string()) + " " +
                               testing::shell_quote(dir.path().string())),
            0);
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir.path())) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  // cctv-age 0.2.0 exports 143 vectors: fewer means a broken install.
  ASSERT_EQ(paths.size(), 143u);

  int run = 0, passed = 0, passphrase = 0, post_quantum = 0;
  for (const fs::path& path : paths) {
    const Vector v = read_vector(path);
    std::vector<AgeSecretKey> identities;
    bool other_identity = false;
    for (const std::string& text : v.all("identity")) {
      if (text.starts_with("AGE-SECRET-KEY-1")) {
        identities.push_back(parse_age_identity(text, "the vector's identity"));
      } else {
        other_identity = true;
      }
    }
    if (identities.empty() && other_identity) {
      ++post_quantum;
    } else if (identities.empty() && !v.all("passphrase").empty()) {
      ++passphrase;
    } else {
      ++run;
      passed += passes(path.filename(), v, identities) ? 1 : 0;
    }
  }
  std::cout << "age test vectors: " << run << " run, " << passed << " passed, "
            << passphrase + post_quantum << " skipped (" << passphrase << " need a passphrase, "
            << post_quantum << " a post-quantum identity)\n";
  EXPECT_EQ(passed, run);
}

}  // namespace
}  // namespace jorv
