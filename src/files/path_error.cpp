// SPDX-License-Identifier: Apache-2.0

#include "files/path_error.h"

#include <string>

namespace jorv {

std::invalid_argument path_error(std::string_view message, std::string_view path,
                                 std::string_view reason) {
  std::string text(message);
  // The path follows directly, so the message brings its own trailing space: "Unable to open " and
  // "a.txt".
  text.append(path);
  if (!reason.empty()) text.append(": ").append(reason);
  return std::invalid_argument(text);
}

}  // namespace jorv
