// SPDX-License-Identifier: Apache-2.0
// The selected key as an age identity on standard output: what -age-identity,
// -age-recipient and -age-plugin print in place of the key.
#pragma once

#include <cstdint>
#include <span>

namespace jorv {

class Tessaret;

// What standard output shows of the selected key: the key itself (none), the
// lines of an age identity file, the age recipient line, or the lines of an
// identity file for age-plugin-tessaret.
enum class AgeOutput { none, identity, recipient, plugin };

// The bytes of the selected key, those that -s h prints. Throws
// std::domain_error when the selected key lies outside the pool.
std::span<const uint8_t> selected_age_key(const Tessaret& t);

// The bytes of the selected key of `t`, those that -s h prints. Throws
// std::domain_error when it lies outside the pool.
std::span<const uint8_t> selected_key(const Tessaret& t);

// Prints, for the selected key of `t`, "# public key: age1..." and
// "AGE-SECRET-KEY-1..." (identity), "age1..." (recipient), or "# public
// key: age1...", "# images: ..." and "AGE-PLUGIN-TESSARET-1..." (plugin),
// one per line.
// Throws std::domain_error when the selected key lies outside the pool, and
// std::invalid_argument "Unable to write standard output: <reason>".
void print_age_output(const Tessaret& t);

}  // namespace jorv
