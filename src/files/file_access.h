// SPDX-License-Identifier: Apache-2.0
// Who may read a file: secrets kept in a file, or written to one, should be
// readable by their owner alone.
#pragma once

#include <optional>
#include <string_view>

namespace jorv {

// The permission bits (such as 0644) of the regular file at `path`, or open
// as `fd`, when users other than its owner may read it; nullopt for a file
// only its owner reads, for anything that is not a regular file (a pipe, a
// terminal, /dev/fd/N of a pipe), and when it cannot be looked up.
std::optional<unsigned> others_may_read(std::string_view path);
std::optional<unsigned> others_may_read(int fd);

}  // namespace jorv
