// Placeholder until the key report lands.
#include "app/tessaret.h"

namespace jorv {

Tessaret::style_range process_style_option(const Tessaret&) { return {}; }
void format_output(const Tessaret&) {}

}  // namespace jorv
