// SPDX-License-Identifier: Apache-2.0
// What the harvest settles before it walks: the surveys asked for, the PIN,
// and the pixel budget, which lets a run take keys worth at most half of the
// pixels of its images.
#include "harvest/harvest.h"

#include <stdexcept>
#include <string>

#include "base/fault.h"

namespace jorv {
namespace {

Survey with_survey(Survey survey, Survey kind, bool asked) {
  const auto bits = static_cast<uint8_t>(survey), bit = static_cast<uint8_t>(kind);
  return static_cast<Survey>(asked ? bits | bit : bits & ~bit);
}

bool has_survey(Survey survey, Survey kind) {
  return (static_cast<uint8_t>(survey) & static_cast<uint8_t>(kind)) != 0;
}

// For a pool the images cannot fill: the pixels, the largest pool, and that
// the pool size is part of the key.
std::string pool_hint(const PoolBudget& b, int64_t keys_available) {
  const std::string per_key = "the images hold " + std::to_string(b.total_pixels) +
                              " pixels and mode " + std::string(b.mode_name) + " takes " +
                              std::to_string(b.pixels_per_key) + " per " +
                              std::to_string(b.key_bits) + "-bit key, using at most half of them";
  const std::string largest = keys_available > 0
                                  ? ": the largest pool is " + std::to_string(keys_available) +
                                        " keys (-pool " + std::to_string(keys_available) + ")"
                                  : ": not even one key; add images or give larger ones";
  return per_key + largest +
         ". A different -pool selects a different key: decrypt with the -pool used to encrypt.";
}

}  // namespace

Survey with_pin_survey(Survey survey, bool asked) {
  return with_survey(survey, Survey::pins, asked);
}

Survey with_mode_survey(Survey survey, bool asked) {
  return with_survey(survey, Survey::modes, asked);
}

bool surveys_pins(Survey survey) { return has_survey(survey, Survey::pins); }

bool surveys_modes(Survey survey) { return has_survey(survey, Survey::modes); }

void check_harvest_request(Survey survey, bool has_pin_digits) {
  if (!has_pin_digits && !surveys_pins(survey)) throw std::domain_error("PIN is required!");
  if (survey == Survey::pins_and_modes) {
    throw std::domain_error("The PIN survey needs one mode: PIN * and mode * cannot go together.");
  }
}

int64_t keys_available_for(uint64_t total_pixels, uint64_t pixels_per_key) {
  return static_cast<int64_t>(total_pixels / pixels_per_key / 2);
}

void require_pool_within_budget(int64_t pool_size, const PoolBudget& budget) {
  const int64_t available = keys_available_for(budget.total_pixels, budget.pixels_per_key);
  if (pool_size > 0 && pool_size <= available) return;
  throw Hinted<std::domain_error>(Fault::pool_too_large, fault_texts(Fault::pool_too_large).message,
                                  pool_hint(budget, available));
}

}  // namespace jorv
