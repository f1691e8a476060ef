// SPDX-License-Identifier: Apache-2.0
// The harvest driver: loads the images, settles mode, PIN and pixel budget,
// prints the harvest report and fills key_pool with one walk, or runs the PIN
// survey (100 random PINs) or the mode survey (every mode once).
#include <chrono>
#include <cstdio>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "app/hints.h"
#include "app/tessaret.h"
#include "harvest/mini_ent.h"
#include "harvest/pin_work.h"

namespace jorv {
namespace {

constexpr const char* kNeedMorePixels =
    "Need more pixels than available to satisfy entropy request!";

bool holds_pixels(const Pixmap& image) { return image.data && image.size > 0; }

[[noreturn]] void fail_to_load(const char* message, std::string_view path) {
  throw Hinted<std::domain_error>(message, unreadable_image_hint(path));
}

void load_images(Tessaret& t) {
  const std::string path = t.image_path;
  if (!t.image_path.empty() && !holds_pixels(t.image) && !t.load(t.image_path, t.image, false)) {
    t.image_path.clear();
  }
  if (t.image_path.empty() || !holds_pixels(t.image)) fail_to_load("No file loaded.", path);
  // load_x stops at the first X file that fails, the last one it added.
  if (!t.x_paths.empty() && !t.load_x(false)) {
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

// A pool of no keys, or of a negative number, never reaches a walk.
void require_pool_within_budget(const Tessaret& t) {
  if (t.pool_size > 0 && t.pool_size <= t.keys_available) return;
  throw Hinted<std::domain_error>(
      kNeedMorePixels,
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

// The trials' walks are independent of each other, so they go two at a time:
// the second trial's walk is drawn on another thread while the first trial
// is harvested here. Rows come out in the trials' order. Each trial PIN has
// its own W, computed once: the second trial's is kept aside meanwhile.
void pin_survey(Tessaret& t) {
  print_survey_head(t);
  std::random_device device("/dev/urandom");
  pcg32 trials(device());
  DrawnWalk spare;  // buffers that pass from walk to walk
  SecureBytes second_work;
  for (int row = 0; row < 100; row += 2) {
    const std::string first = next_trial_pin(trials);
    const std::string second = next_trial_pin(trials);
    t.set_pin(second);
    t.work_pin();
    second_work = t.pin_work;
    auto second_walk = t.draw_walk_ahead(t.harvest_pixel_count(), std::move(spare));
    t.set_pin(first);
    t.work_pin();
    harvest_pool(t);
    print_pin_row(t, first, row == 0);
    t.set_pin(second);
    std::swap(t.pin_work, second_work);
    t.process_pin();
    if (second_walk) {
      spare = second_walk->get();
      t.continue_drawn_walk(spare);
    }
    (t.*t.harvesters.at(t.mode))();
    print_pin_row(t, second, false);
  }
  select_key(t);
}

// Every mode walks with the same PIN and images, so with the same W.
void mode_survey(Tessaret& t) {
  t.work_pin();
  print_survey_head(t);
  bool first = true;
  for (const auto& [name, mode] : t.mode_names) {
    t.set_mode(name);
    harvest_pool(t);
    print_stats_row(t, first ? std::optional<std::string_view>("Mode") : std::nullopt, name);
    first = false;
  }
  select_key(t);
}

std::string work_memory_hint(int32_t level) {
  const std::string name = "-work " + std::to_string(level);
  return name + " needs that memory for each PIN: free some, or run where there is more. The " +
         "level is part of the key: a file made with " + name + " opens only with " + name + ".";
}

}  // namespace

void Tessaret::work_pin() {
  if (work_level == 0) return;
  const WorkLimits& level = work_limits(work_level);
  const auto start = std::chrono::steady_clock::now();
  pin_work.resize(kPinWorkBytes);
  if (!compute_pin_work(std::string_view(pin), work_salt(image, x_images), level,
                        std::span<uint8_t, kPinWorkBytes>(pin_work.data(), kPinWorkBytes))) {
    throw Hinted<std::runtime_error>(
        "Work level " + work_description(level) + " needs more memory than could be had.",
        work_memory_hint(work_level));
  }
  work_time += std::chrono::steady_clock::now() - start;
}

void Tessaret::harvest() {
  load_images(*this);
  if (mode == Mode::none && mode_name != "*") set_mode("");
  check_pin(*this);
  if (mode != Mode::none) apply_budget(*this);
  if (mode_name == "*") check_survey_budget(*this);
  check_style_range(process_style_option(*this), pool_size);
  if (pin == "*") {
    pin_survey(*this);
  } else if (mode_name == "*") {
    mode_survey(*this);
  } else {
    normal_harvest(*this);
  }
}

}  // namespace jorv
