// SPDX-License-Identifier: Apache-2.0
// Entry point: builds the run object from the words after the program name,
// runs it, and turns any failure into a hint line where one helps, then
// "Exception: <message>" and status 1; a reader of standard output that went
// away ends it as SIGPIPE would. Started by age as a plugin, it runs the
// plugin instead.
#include <exception>
#include <iostream>
#include <optional>

#include "app/age_plugin.h"
#include "app/core_dumps.h"
#include "app/run.h"
#include "app/usage.h"
#include "base/fault.h"
#include "files/standard_streams.h"

int main(int argc, char** argv) {
  jorv::open_closed_standard_streams();
  jorv::forbid_core_dumps();
  if (argc > 1 && jorv::is_age_plugin_flag(argv[1]))
    return jorv::run_age_plugin(argc - 1, argv + 1);
  if (jorv::answer_help_or_version(argc - 1, argv + 1)) {
    return std::cout.good() && !jorv::closed_at_start(1) ? 0 : 1;
  }
  std::optional<jorv::Tessaret> tessaret;
  try {
    tessaret.emplace(argc - 1, argv + 1, jorv::Tessaret::SecretWords::overwrite);
    jorv::run(*tessaret);
    return 0;
  } catch (const std::exception& e) {
    if (jorv::fault_of(e) == jorv::Fault::output_closed) {
      tessaret.reset();
      jorv::end_as_closed_pipe();
    }
    jorv::report_failure(e, tessaret ? &*tessaret : nullptr);
    return 1;
  }
}
