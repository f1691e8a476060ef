// SPDX-License-Identifier: Apache-2.0
// The harvest driver: loads the images, settles mode, PIN and pixel budget,
// prints the harvest report and fills key_pool with one walk, or runs the PIN
// survey (100 random PINs) or the mode survey (every mode once).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/tessaret.h"
#include "base/fault.h"
#include "harvest/mini_ent.h"
#include "harvest/pin_work.h"
#include "harvest/survey_trials.h"
#include "harvest/work_progress.h"
#include "image/read_share.h"

namespace jorv {
namespace {

bool holds_pixels(const Pixmap& image) { return image.data && image.size > 0; }

[[noreturn]] void fail_to_load(const char* message, std::string_view path) {
  throw Hinted<std::domain_error>(Fault::unreadable_image, message, unreadable_image_hint(path));
}

void require_images(Tessaret& t) {
  const std::string path = t.image_path;
  const auto loaded = t.load_images(false);
  if (loaded == Tessaret::ImagesLoaded::primary_failed) t.image_path.clear();
  if (t.image_path.empty() || !holds_pixels(t.image)) fail_to_load("No file loaded.", path);
  // Loading stops at the first X file that fails, the last one it kept.
  if (loaded == Tessaret::ImagesLoaded::x_failed) {
    fail_to_load("Failure loading X file(s).", t.x_paths.at(t.x_images.size() - 1));
  }
}

void check_pin(const Tessaret& t) {
  if (t.pin_digits.empty() && t.pin != "*") throw std::domain_error("PIN is required!");
  if (t.pin == "*" && t.mode_name == "*") {
    throw std::domain_error("The PIN survey needs one mode: PIN * and mode * cannot go together.");
  }
}

// Keys worth at most half of the loaded pixels in the current mode.
void count_keys_available(Tessaret& t) {
  t.keys_available = static_cast<int64_t>(t.total_pixels / t.pixels_per_key / 2);
}

// What a pool of keys for `mode_name` and `key_bits` may hold when the
// images have `total_pixels` pixels and a key takes `pixels_per_key`.
struct PoolBudget {
  uint64_t total_pixels;
  uint64_t pixels_per_key;
  std::string_view mode_name;
  int32_t key_bits;
  int64_t keys_available;
};

// For a pool the images cannot fill: the pixels, the largest pool, and that
// the pool size is part of the key.
std::string pool_hint(const PoolBudget& b) {
  const std::string per_key = "the images hold " + std::to_string(b.total_pixels) +
                              " pixels and mode " + std::string(b.mode_name) + " takes " +
                              std::to_string(b.pixels_per_key) + " per " +
                              std::to_string(b.key_bits) + "-bit key, using at most half of them";
  const std::string largest = b.keys_available > 0
                                  ? ": the largest pool is " + std::to_string(b.keys_available) +
                                        " keys (-pool " + std::to_string(b.keys_available) + ")"
                                  : ": not even one key; add images or give larger ones";
  return per_key + largest +
         ". A different -pool selects a different key: decrypt with the -pool used to encrypt.";
}

// A pool of no keys, or of a negative number, never reaches a walk.
void require_pool_within_budget(const Tessaret& t) {
  if (t.pool_size > 0 && t.pool_size <= t.keys_available) return;
  throw Hinted<std::domain_error>(
      Fault::pool_too_large, fault_texts(Fault::pool_too_large).message,
      pool_hint({t.total_pixels, t.pixels_per_key, t.mode_name, t.key_bits, t.keys_available}));
}

void apply_budget(Tessaret& t) {
  count_keys_available(t);
  if (t.pool_size == 0) t.pool_size = t.keys_available;
  require_pool_within_budget(t);
}

// The mode survey harvests the same pool in every mode: each must fit.
void check_survey_budget(Tessaret& t) {
  for (const auto& [name, mode] : t.mode_names) {
    t.set_mode(name);
    count_keys_available(t);
    require_pool_within_budget(t);
  }
  t.set_mode("*");
}

void harvest_pool(Tessaret& t) {
  t.process_pin();
  (t.*t.harvesters.at(t.mode))();
}

// Brings key_index into the pool, as an unsigned value: -5 is 2^64 - 5. A key
// size raised after the mode was set leaves a pool too short for its keys;
// the selected key must still lie inside it.
void select_key(Tessaret& t) {
  const auto index = static_cast<uint64_t>(t.key_index);
  const auto pool = static_cast<uint64_t>(t.pool_size);
  if (index >= pool) t.key_index = static_cast<int64_t>(index % pool);
  const auto key_bytes = static_cast<uint64_t>(t.key_bits / 8);
  if ((static_cast<uint64_t>(t.key_index) + 1) * key_bytes > t.key_pool.size()) {
    throw std::domain_error("Selected key lies outside the key pool: give -aes before -mode.");
  }
}

std::string masked(size_t length) { return std::string(length, '*'); }

// The masks of the PIN and the session key have one length whatever theirs,
// which they would otherwise tell.
constexpr size_t kSecretMaskLength = 8;

// The work line, for a level above 0 only: without one the report is as it
// always was.
void print_work(const Tessaret& t) {
  if (t.work_level > 0)
    t.report() << "Work=" << work_description(work_limits(t.work_level)) << std::endl;
}

void print_report(const Tessaret& t) {
  const uint64_t pool = static_cast<uint64_t>(t.pool_size),
                 available = static_cast<uint64_t>(t.keys_available);
  const uint64_t bits = static_cast<uint64_t>(t.key_bits);
  std::ostream& out = t.report();
  out << "Path=" << t.image_path << std::endl;
  out << "PIN*=" << masked(kSecretMaskLength) << " => *,*,*,*,*,*" << std::endl;
  print_work(t);
  out << "Mode=" << t.mode_name << std::endl;
  if (t.session_key) out << "SKey=" << masked(kSecretMaskLength) << std::endl;
  out << "Reap=" << pool << " AES-" << bits << " keys (" << pool * bits << " bits)"
      << " out of " << available << " keys (" << available * bits << ")" << std::endl;
}

void print_stats_row(Tessaret& t, std::optional<std::string_view> header_label,
                     std::optional<std::string_view> label) {
  const EntStats stats = MiniEnt().analyze(t.key_pool);
  if (header_label) t.dump_ent(stats, Tessaret::Hdr::header_only, header_label);
  t.dump_ent(stats, label ? Tessaret::Hdr::no_header : Tessaret::Hdr::header, label);
}

// W comes before the report, so that a level whose memory cannot be had
// fails before anything is printed.
void normal_harvest(Tessaret& t) {
  t.work_pin();
  print_report(t);
  const auto start = std::chrono::steady_clock::now();
  t.walk_on_two_threads = true;
  harvest_pool(t);
  t.walk_on_two_threads = false;
  t.harvest_time = std::chrono::steady_clock::now() - start;
  print_stats_row(t, std::nullopt, std::nullopt);
  select_key(t);
  t.styles["s"] = selected_key_style(t.styles["s"], t.key_index);
}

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

void print_pin_row(Tessaret& t, std::string_view trial, bool first) {
  print_stats_row(t, first ? std::optional<std::string_view>("PIN") : std::nullopt, trial);
}

void print_survey_head(const Tessaret& t) {
  t.report() << "Path=" << t.image_path << std::endl;
  print_work(t);
}

// W for `pin` at `work_level` (above 0). Throws std::runtime_error, with a
// hint, when the level's memory cannot be had.
SecureBytes pin_work_for(std::string_view pin, const WorkSalt& salt, int32_t work_level) {
  const WorkLimits& level = work_limits(work_level);
  SecureBytes work(kPinWorkBytes);
  if (!compute_pin_work(pin, salt, level,
                        std::span<uint8_t, kPinWorkBytes>(work.data(), kPinWorkBytes))) {
    const std::string number = std::to_string(work_level);
    raise<std::runtime_error>(Fault::work_memory,
                              {work_description(level), number, number, number});
  }
  return work;
}

// A trial's W and walk, prepared on any thread: the drawer was fixed for
// its PIN, so nothing here reads what the harvests on this thread change.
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

// Harvests the trial whose PIN and mode are set, from its prepared walk when
// there is one; the walk's buffers go back for a later trial.
void harvest_prepared(Tessaret& t, PreparedTrial trial, SurveyTrials& trials) {
  t.pin_work = std::move(trial.work);
  t.work_time += trial.work_time;
  t.process_pin();
  if (trial.walk) {
    t.continue_drawn_walk(*trial.walk);
    trials.give_back(std::move(*trial.walk));
  }
  (t.*t.harvesters.at(t.mode))();
}

// Threads for the trials: one a core, but no more Argon2 memories at once
// than the memory budget holds.
size_t trial_threads(const Tessaret& t) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (t.work_level == 0) return cores;
  const uint64_t fit = side_by_side_memory_budget() / work_limits(t.work_level).memory_bytes;
  return std::clamp<size_t>(static_cast<size_t>(fit), 1, cores);
}

// One value of `draw`, or of the random device when none is given.
uint32_t first_draw(const std::function<uint32_t()>& draw) {
  if (draw) return draw();
  std::random_device device("/dev/urandom");
  return device();
}

constexpr size_t kPinTrials = 100;

// The trials run side by side: each trial's W and walk are prepared on one
// of the cores, and this thread harvests them in order from the drawn
// pixels and prints their rows.
void pin_survey(Tessaret& t, const std::function<uint32_t()>& draw) {
  print_survey_head(t);
  pcg32 draws(first_draw(draw));
  std::vector<std::string> pins;
  std::vector<std::optional<WalkDrawer>> drawers;
  const uint64_t count = t.harvest_pixel_count();
  for (size_t i = 0; i < kPinTrials; ++i) {
    pins.push_back(next_trial_pin(draws));
    t.set_pin(pins.back());
    drawers.push_back(t.walk_drawer(count));
  }
  std::optional<WorkSalt> salt;
  if (t.work_level > 0) salt = work_salt(t.image, t.x_images);
  SurveyTrials trials(kPinTrials, trial_threads(t), [&](size_t i, DrawnWalk spare) {
    return prepare_pin_trial(pins[i], salt, t.work_level, drawers[i], std::move(spare));
  });
  for (size_t i = 0; i < kPinTrials; ++i) {
    PreparedTrial trial = trials.take(i);
    t.set_pin(pins[i]);
    harvest_prepared(t, std::move(trial), trials);
    print_pin_row(t, pins[i], i == 0);
  }
  select_key(t);
}

// Every mode walks with the same PIN and images, so with the same W; the
// walks, one a mode, are drawn side by side.
void mode_survey(Tessaret& t) {
  t.work_pin();
  print_survey_head(t);
  std::vector<std::string_view> names;
  std::vector<std::optional<WalkDrawer>> drawers;
  for (const auto& [name, mode] : t.mode_names) {
    t.set_mode(name);
    names.push_back(name);
    drawers.push_back(t.walk_drawer(t.harvest_pixel_count()));
  }
  const SecureBytes work = t.pin_work;
  SurveyTrials trials(names.size(), trial_threads(t), [&](size_t i, DrawnWalk spare) {
    PreparedTrial trial;
    trial.work = work;
    if (drawers[i]) trial.walk = (*drawers[i])(work, std::move(spare));
    return trial;
  });
  for (size_t i = 0; i < names.size(); ++i) {
    PreparedTrial trial = trials.take(i);
    t.set_mode(names[i]);
    harvest_prepared(t, std::move(trial), trials);
    print_stats_row(t, i == 0 ? std::optional<std::string_view>("Mode") : std::nullopt, names[i]);
  }
  select_key(t);
}

}  // namespace

void Tessaret::work_pin() {
  if (work_level == 0) return;
  const auto start = std::chrono::steady_clock::now();
  const WorkProgress progress("PIN work " + work_description(work_limits(work_level)), !quiet);
  pin_work = pin_work_for(std::string_view(pin), work_salt(image, x_images), work_level);
  work_time += std::chrono::steady_clock::now() - start;
}

void Tessaret::harvest(const std::function<uint32_t()>& draw) {
  require_images(*this);
  if (mode == Mode::none && mode_name != "*") set_mode("");
  check_pin(*this);
  if (mode != Mode::none) apply_budget(*this);
  if (mode_name == "*") check_survey_budget(*this);
  check_style_range(process_style_option(*this), pool_size);
  if (pin == "*") {
    pin_survey(*this, draw);
  } else if (mode_name == "*") {
    mode_survey(*this);
  } else {
    normal_harvest(*this);
  }
}

}  // namespace jorv
