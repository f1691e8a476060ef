// SPDX-License-Identifier: Apache-2.0
// The hint the entry point prints before a failure.
#include <exception>
#include <string>

#include "app/run.h"
#include "base/fault.h"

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
  context.crypto_choice = t.crypto_choice;
  return context;
}

}  // namespace

std::string failure_hint(const std::exception& e, const Tessaret* t) {
  const FaultContext context = t ? fault_context(*t) : FaultContext{};
  const std::string text = fault_hint(e, t ? &context : nullptr);
  return text.empty() ? text : "Hint: " + text + "\n";
}

}  // namespace jorv
