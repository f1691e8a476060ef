// SPDX-License-Identifier: Apache-2.0
// A crash must not write the PIN or the keys to disk in a core file.
#pragma once

namespace jorv {

// Makes the process non-dumpable (no core file, no ptrace by other processes
// of the same user, /proc/PID/mem closed to them) and sets its core file
// limit to 0. Failures are ignored: the run goes on as it would have.
void forbid_core_dumps() noexcept;

}  // namespace jorv
