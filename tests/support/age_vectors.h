// SPDX-License-Identifier: Apache-2.0
// The published C2SP age test vectors (npm cctv-age, installed by the
// set-up), read from the module into memory for the engine's test and the
// whole-process one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace jorv::testing {

// A vector: its name, its header's fields (a field may repeat) and the age
// file, inflated where the vector says it is compressed.
struct AgeVector {
  std::string name;
  std::multimap<std::string, std::string> fields;
  std::string file;

  std::vector<std::string> all(const std::string& key) const;
  std::string one(const std::string& key) const;  // empty when missing
  // The vector's X25519 identities ("AGE-SECRET-KEY-1...").
  std::vector<std::string> x25519_identities() const;
  // Why the vector cannot run with X25519 identities alone: "passphrase" or
  // "post-quantum"; empty when it runs.
  std::string skipped_for() const;
};

// Every vector the module exports, sorted by name; empty when the module is
// missing or node fails (cctv-age 0.2.0 exports 143).
std::vector<AgeVector> load_age_vectors();

}  // namespace jorv::testing
