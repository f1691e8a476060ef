// SPDX-License-Identifier: Apache-2.0
// The surveys run their trials side by side: each trial's W and walk are
// prepared on one of the cores, and the calling thread harvests them in
// order from the drawn pixels.
#include "harvest/surveys.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "harvest/pin_work.h"
#include "harvest/survey_trials.h"
#include "image/read_share.h"

namespace jorv {
namespace {

// Six decimal digits, every value from 000000 to 999999 equally likely:
// outputs below 2^32 mod 10^6 are rejected.
std::string next_trial_pin(pcg32& trials) {
  uint32_t x;
  do {
    x = trials();
  } while (x < 967296);
  char text[8];
  std::snprintf(text, sizeof text, "%06u", x % 1000000);
  return text;
}

// Threads for the trials: one a core, but no more Argon2 memories at once
// than the memory budget holds.
size_t trial_threads(int32_t work_level) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (work_level == 0) return cores;
  const uint64_t fit = side_by_side_memory_budget() / work_limits(work_level).memory_bytes;
  return std::clamp<size_t>(static_cast<size_t>(fit), 1, cores);
}

WalkSeed seed_of(const SurveyInputs& inputs, std::string_view pin, std::span<const int32_t> digits,
                 std::span<const uint8_t> work) {
  return {digits, pin, inputs.factor, inputs.session_key, work};
}

Pixmap::Rotation view_of(const WalkSeed& seed) { return walk_orientation(seed.pin_digits[5]); }

HarvestSize size_of(const SurveyInputs& inputs, SurveyMode mode) {
  return harvest_size(mode.pixels_per_key, inputs.pool_size, inputs.key_bits);
}

// A trial's W and walk, prepared on any thread: the drawer was fixed for
// its PIN, so nothing here reads what the harvests on the calling thread
// change.
PreparedTrial prepare_pin_trial(std::string_view pin, const std::optional<WorkSalt>& salt,
                                int32_t work_level, const std::optional<WalkDrawer>& drawer,
                                DrawnWalk spare) {
  PreparedTrial trial;
  if (salt) {
    const auto start = std::chrono::steady_clock::now();
    trial.work = pin_work_for(pin, *salt, work_level);
    trial.work_time = std::chrono::steady_clock::now() - start;
  }
  if (drawer) trial.walk = (*drawer)(trial.work, std::move(spare));
  return trial;
}

// Harvests a trial seeded by `seed`, from its prepared walk when there is
// one; the walk's buffers go back for a later trial.
void harvest_trial(const SurveyInputs& inputs, const WalkSeed& seed, SurveyMode mode,
                   PreparedTrial& trial, SurveyTrials& trials, const SurveyOutput& out) {
  out.walk.start(inputs.images, view_of(seed), seed);
  wipe(out.pool);
  if (trial.walk) {
    out.walk.continue_drawn(*trial.walk);
    trials.give_back(std::move(*trial.walk));
  }
  harvest_mode(mode.mode, out.walk, size_of(inputs, mode), out.pool, WalkThreads::one);
}

}  // namespace

std::vector<std::string> survey_pins(uint32_t first_draw) {
  pcg32 draws(first_draw);
  std::vector<std::string> pins;
  for (size_t i = 0; i < kPinTrials; ++i) pins.push_back(next_trial_pin(draws));
  return pins;
}

SurveyWork pin_survey(const SurveyInputs& inputs, SurveyMode mode,
                      std::span<const std::string> pins, const SurveyOutput& out) {
  const uint64_t count = harvest_pixel_count(mode.mode, size_of(inputs, mode));
  std::vector<PinDigits> digits;
  std::vector<std::optional<WalkDrawer>> drawers;
  for (const std::string& pin : pins) {
    digits.push_back(pin_digits_of(pin));
    const WalkSeed seed = seed_of(inputs, pin, digits.back(), {});
    drawers.push_back(walk_drawer(inputs.images, view_of(seed), seed, count));
  }
  std::optional<WorkSalt> salt;
  if (inputs.work_level > 0) salt = work_salt(inputs.images.primary, inputs.images.x_images);
  SurveyTrials trials(
      pins.size(), trial_threads(inputs.work_level), [&](size_t i, DrawnWalk spare) {
        return prepare_pin_trial(pins[i], salt, inputs.work_level, drawers[i], std::move(spare));
      });
  SurveyWork done;
  for (size_t i = 0; i < pins.size(); ++i) {
    PreparedTrial trial = trials.take(i);
    done.work = std::move(trial.work);
    done.time += trial.work_time;
    harvest_trial(inputs, seed_of(inputs, pins[i], digits[i], done.work), mode, trial, trials, out);
    out.row(i);
  }
  return done;
}

void mode_survey(const SurveyInputs& inputs, const WalkSeed& seed,
                 std::span<const SurveyMode> modes, const SurveyOutput& out) {
  std::vector<std::optional<WalkDrawer>> drawers;
  for (const SurveyMode& mode : modes) {
    const uint64_t count = harvest_pixel_count(mode.mode, size_of(inputs, mode));
    drawers.push_back(walk_drawer(inputs.images, view_of(seed), seed, count));
  }
  SurveyTrials trials(modes.size(), trial_threads(inputs.work_level),
                      [&](size_t i, DrawnWalk spare) {
                        PreparedTrial trial;
                        if (drawers[i]) trial.walk = (*drawers[i])(seed.work, std::move(spare));
                        return trial;
                      });
  for (size_t i = 0; i < modes.size(); ++i) {
    PreparedTrial trial = trials.take(i);
    harvest_trial(inputs, seed, modes[i], trial, trials, out);
    out.row(i);
  }
}

}  // namespace jorv
