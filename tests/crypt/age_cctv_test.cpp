// SPDX-License-Identifier: Apache-2.0
// The published C2SP age test vectors (npm cctv-age, installed by the
// set-up): every vector that X25519 identities, or none, can decide runs
// through the engine, into a pipe-like sink and into a file-like one.
// Vectors that need a passphrase or a post-quantum identity are skipped and
// counted. Missing vectors fail the test: the set-up installs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypt/age_file.h"
#include "support/age_vectors.h"
#include "support/crypt_memory.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::AgeVector;
using testing::MemorySink;
using testing::StringSource;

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
std::optional<AgeFault> decrypt(const AgeVector& v, const std::vector<AgeSecretKey>& identities,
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
bool passes(const std::string& name, const AgeVector& v,
            const std::vector<AgeSecretKey>& identities) {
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
  const std::vector<AgeVector> vectors = testing::load_age_vectors();
  // cctv-age 0.2.0 exports 143 vectors: fewer means a broken install.
  ASSERT_EQ(vectors.size(), 143u) << "the age test vectors are missing: run bash scripts/setup.sh";

  int run = 0, passed = 0, passphrase = 0, post_quantum = 0;
  for (const AgeVector& v : vectors) {
    const std::string skipped = v.skipped_for();
    if (skipped == "post-quantum") {
      ++post_quantum;
    } else if (skipped == "passphrase") {
      ++passphrase;
    } else {
      std::vector<AgeSecretKey> identities;
      for (const std::string& text : v.x25519_identities()) {
        identities.push_back(parse_age_identity(text, "the vector's identity"));
      }
      ++run;
      passed += passes(v.name, v, identities) ? 1 : 0;
    }
  }
  std::cout << "age test vectors: " << run << " run, " << passed << " passed, "
            << passphrase + post_quantum << " skipped (" << passphrase << " need a passphrase, "
            << post_quantum << " a post-quantum identity)\n";
  EXPECT_EQ(passed, run);
}

}  // namespace
}  // namespace jorv
