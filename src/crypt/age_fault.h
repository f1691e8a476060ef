// SPDX-License-Identifier: Apache-2.0
// The faults of reading an age file, each a kind that the command line maps
// to a message and a hint of its own. Input and output errors of the source
// and the sink pass through as they were thrown.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace jorv {

enum class AgeFault {
  no_match,    // the header is sound, but no identity opens any stanza
  header,      // the header (or the payload nonce after it) breaks the format
  header_mac,  // a file key opened, but the header's MAC does not match it
  armor,       // the ASCII armor breaks its strict form
  payload,     // a payload chunk is missing, damaged, misplaced or followed by data
};

// The fault an error carries beside its message.
class AgeFaultKind {
 public:
  explicit AgeFaultKind(AgeFault fault) : fault_(fault) {}
  virtual ~AgeFaultKind() = default;
  AgeFault age_fault() const { return fault_; }

 private:
  AgeFault fault_;
};

// A standard error of the kind `Error` that carries an AgeFault. Caught as
// `Error`, as AgeFaultKind or as std::exception.
template <class Error>
class AgeFailure : public Error, public AgeFaultKind {
 public:
  AgeFailure(AgeFault fault, const std::string& message) : Error(message), AgeFaultKind(fault) {}
};

using AgeError = AgeFailure<std::runtime_error>;

// An identity that was tried on a file: the caller's name for where it came
// from, and its recipient.
struct AgeTriedIdentity {
  std::string source;
  std::string recipient;
};

// AgeFault::no_match, with the identities tried, in the order tried.
class AgeNoMatch : public AgeError {
 public:
  AgeNoMatch(const std::string& message, std::vector<AgeTriedIdentity> tried)
      : AgeError(AgeFault::no_match, message), tried_(std::move(tried)) {}
  const std::vector<AgeTriedIdentity>& tried() const { return tried_; }

 private:
  std::vector<AgeTriedIdentity> tried_;
};

}  // namespace jorv
