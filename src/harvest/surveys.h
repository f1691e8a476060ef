// SPDX-License-Identifier: Apache-2.0
// The surveys: many harvests over the same images, one for each of 100
// random PINs or for each mode, whose pools are measured rather than kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/secure.h"
#include "harvest/modes.h"
#include "harvest/walk.h"

namespace jorv {

// What every harvest of a survey shares.
struct SurveyInputs {
  WalkImages images;
  std::string_view factor;
  std::optional<uint64_t> session_key;
  int32_t work_level = 0;  // 0: no W
  int64_t pool_size = 0;
  int32_t key_bits = 256;
};

// A mode to harvest in, with the pixels it takes for a key.
struct SurveyMode {
  Mode mode;
  uint64_t pixels_per_key;
};

// Where a survey's harvests go: each empties `pool` and fills it over
// `walk`, then `row` is called with the trial's number. The walk and the
// pool are left as the last trial's.
struct SurveyOutput {
  PixelWalk& walk;
  SecureBytes& pool;
  std::function<void(size_t trial)> row;
};

// The W that a PIN survey's last trial walked with (empty at work level 0)
// and the time that computing the trials' W took in all.
struct SurveyWork {
  SecureBytes work;
  std::chrono::nanoseconds time{0};
};

inline constexpr size_t kPinTrials = 100;

// The kPinTrials PINs of a PIN survey, from a PCG32 generator seeded with
// `first_draw`: six decimal digits each, every value from 000000 to 999999
// equally likely.
std::vector<std::string> survey_pins(uint32_t first_draw);

// Harvests in `mode` once for each of `pins` (each of six characters or
// more), with W at inputs.work_level. The W and the walks of later trials are
// prepared on the other cores meanwhile. Throws what the walk, the mode and
// W throw.
SurveyWork pin_survey(const SurveyInputs& inputs, SurveyMode mode,
                      std::span<const std::string> pins, const SurveyOutput& out);

// Harvests once in each of `modes`, every walk seeded by `seed` (its W
// included), the walks of later modes drawn on the other cores meanwhile.
// Throws what the walk and the modes throw.
void mode_survey(const SurveyInputs& inputs, const WalkSeed& seed,
                 std::span<const SurveyMode> modes, const SurveyOutput& out);

}  // namespace jorv
