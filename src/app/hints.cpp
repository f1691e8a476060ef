// SPDX-License-Identifier: Apache-2.0
// The hint the entry point prints before a failure.
#include <exception>
#include <string>

#include "app/run.h"
#include "base/fault.h"
#include "crypt/age_fault.h"
#include "crypt/container.h"

namespace jorv {
namespace {

// What a fault's hint may depend on in this run.
FaultContext fault_context(const Tessaret& t) {
  FaultContext context;
  context.encrypting = t.do_encrypt;
  context.decrypting = t.do_decrypt;
  context.key_from_images = t.total_pixels != 0;
  context.crypto_given = t.crypto_choice_given;
  context.key_bits = t.key_bits;
  context.xchacha = cipher_choice(t.crypto_choice).outer == Cipher::xchacha;
  return context;
}

// The age engine's faults carry kinds of their own; the table has the same.
Fault age_fault_kind(AgeFault fault) {
  switch (fault) {
    case AgeFault::no_match: return Fault::age_no_match;
    case AgeFault::header: return Fault::age_header;
    case AgeFault::header_mac: return Fault::age_header_mac;
    case AgeFault::armor: return Fault::age_armor;
    case AgeFault::payload: return Fault::age_payload;
  }
  return Fault::none;
}

}  // namespace

std::string failure_hint(const std::exception& e, const Tessaret* t) {
  const FaultContext context = t ? fault_context(*t) : FaultContext{};
  const auto* age = dynamic_cast<const AgeFaultKind*>(&e);
  const std::string text = age ? table_hint(age_fault_kind(age->age_fault()), context)
                               : fault_hint(e, t ? &context : nullptr);
  return text.empty() ? text : "Hint: " + text + "\n";
}

}  // namespace jorv
