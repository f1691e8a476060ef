// SPDX-License-Identifier: Apache-2.0
// What the harvest settles before it walks: which harvest a run asks for, and
// how many keys its images can give.
#pragma once

#include <cstdint>
#include <string_view>

namespace jorv {

// What a run harvests: one pool, or a survey that harvests many and prints a
// row for each (-pin '*': 100 random PINs; -mode '*': every mode). The two
// surveys can be asked for together, which the harvest refuses.
enum class Survey : uint8_t { none = 0, pins = 1, modes = 2, pins_and_modes = 3 };

// `survey` with the PIN survey (or the mode survey) asked for or not, as
// the last PIN (or mode) word read says, the other left as it is.
Survey with_pin_survey(Survey survey, bool asked);
Survey with_mode_survey(Survey survey, bool asked);
bool surveys_pins(Survey survey);
bool surveys_modes(Survey survey);

// Refuses a harvest without PIN digits that is no PIN survey ("PIN is
// required!") and one that asks for both surveys: std::domain_error.
void check_harvest_request(Survey survey, bool has_pin_digits);

// Keys worth at most half of `total_pixels` when a key takes
// `pixels_per_key` (above 0).
int64_t keys_available_for(uint64_t total_pixels, uint64_t pixels_per_key);

// What a pool of keys for `mode_name` and `key_bits` may hold when the
// images have `total_pixels` pixels and a key takes `pixels_per_key`.
struct PoolBudget {
  uint64_t total_pixels;
  uint64_t pixels_per_key;
  std::string_view mode_name;
  int32_t key_bits;
};

// Refuses a pool of no keys, of a negative number, or of more than
// keys_available_for() the budget: std::domain_error (Fault::pool_too_large)
// with a hint naming the pixels and the largest pool.
void require_pool_within_budget(int64_t pool_size, const PoolBudget& budget);

}  // namespace jorv
