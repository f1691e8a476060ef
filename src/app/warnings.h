// SPDX-License-Identifier: Apache-2.0
// The warnings a run gives, with -quiet too, where what the user relies on
// is weaker than it looks: letters in a PIN's digits, a biased pool, a
// secret in a file others can read. None of them changes a key or stops a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harvest/weak_pool.h"

namespace jorv {

// At work level 0 each of a PIN's last six characters is kept only as a
// digit 0 to 9 (its low four bits, at most 9). The warning for `pin` at
// `work_level`, unless it is 1 to 3 or those six characters are all digits.
std::optional<std::string> pin_digits_warning(std::string_view pin, int work_level);

// The warning for keys of `mode` whose pool measured `bias`, unless it
// passed both checks (weak_pool.h).
std::optional<std::string> pool_bias_warning(std::string_view mode, const PoolBias& bias);

// The warning for a secret (`what`: "the PIN file pin.txt") in a regular
// file whose permission bits `mode` let users other than its owner read it.
std::string readable_secret_warning(std::string_view what, unsigned mode);

// Prints readable_secret_warning on standard error when the file at `path`
// is one that others may read; `what` names it ("PIN file").
void warn_if_others_read(std::string_view path, std::string_view what);

}  // namespace jorv
