// SPDX-License-Identifier: Apache-2.0

#include "app/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace jorv {

void forbid_core_dumps() noexcept {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Soft and hard limit are both 0, so an unprivileged process cannot raise them again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace jorv
