// SPDX-License-Identifier: Apache-2.0
// Pipes that carry a crypt run's MiB pieces.
#pragma once

namespace jorv {

// Grows the pipe or FIFO that `fd` is an end of to 1 MiB (the most anyone
// may ask for by default), unless it holds that much already, so that a
// stream passes with a few wake-ups per MiB rather than one per 64 KiB.
// Anything that is not a pipe, and a pipe the system will not grow, stays as
// it is.
void widen_pipe(int fd);

}  // namespace jorv
