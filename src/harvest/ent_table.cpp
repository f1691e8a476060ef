// SPDX-License-Identifier: Apache-2.0
// The statistics table in the report (standard error, unless -quiet):
// right-aligned cells of 12 characters, the values in the stream's default
// double format.
#include <iomanip>
#include <ostream>

#include "harvest/mini_ent.h"

namespace jorv {
namespace {

void print_header(std::ostream& out, const EntStats& stats, bool labelled) {
  for (const auto& [name, value] : stats) out << std::setw(12) << name << ' ';
  out << std::endl;
  if (labelled) out << "---------- ";
  for (size_t i = 0; i < stats.size(); ++i) out << "------------ ";
  out << std::endl;
}

}  // namespace

void print_ent_table(std::ostream& out, const EntStats& stats, EntRows rows,
                     std::optional<std::string_view> label) {
  if (label) out << std::setw(10) << *label << ' ';
  if (rows != EntRows::values) {
    print_header(out, stats, label.has_value());
    if (rows == EntRows::header_only) return;
  }
  for (const auto& [name, value] : stats) out << std::setw(12) << value << ',';
  out << std::endl;
}

}  // namespace jorv
