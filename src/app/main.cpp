// Entry point: builds the run object from the words after the program name,
// runs it, and turns any failure into "Exception: <message>" and status 1.
#include <exception>
#include <iostream>

#include "app/core_dumps.h"
#include "app/run.h"
#include "app/usage.h"

int main(int argc, char** argv) {
  jorv::forbid_core_dumps();
  if (jorv::answer_help_or_version(argc - 1, argv + 1)) return std::cout.good() ? 0 : 1;
  try {
    jorv::Tessaret tessaret(argc - 1, argv + 1, jorv::Tessaret::SecretWords::overwrite);
    jorv::run(tessaret);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << std::flush;
    return 1;
  }
}
