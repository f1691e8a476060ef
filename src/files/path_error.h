// SPDX-License-Identifier: Apache-2.0
// The errors that name a file: a fixed message, the path as given, and the
// reason when there is one.
#pragma once

#include <stdexcept>
#include <string_view>

namespace jorv {

// Returns std::invalid_argument "<message><path>", followed by ": <reason>"
// when `reason` is not empty, as in "Unable to write out.enc: No space left
// on device".
std::invalid_argument path_error(std::string_view message, std::string_view path,
                                 std::string_view reason = {});

}  // namespace jorv
