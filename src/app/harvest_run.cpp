// SPDX-License-Identifier: Apache-2.0
// The run's harvest: its settings handed to the harvest engine (src/harvest),
// the report lines, the selected key and the times the harvest takes.
#include <chrono>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "base/fault.h"
#include "harvest/harvest.h"
#include "harvest/mini_ent.h"
#include "harvest/pin_work.h"
#include "harvest/surveys.h"
#include "harvest/work_progress.h"

namespace jorv {
namespace {

bool holds_pixels(const Pixmap& image) { return image.size() > 0; }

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

PoolBudget budget_of(const Tessaret& t) {
  return {t.total_pixels, t.pixels_per_key, t.mode_name, t.key_bits};
}

void apply_budget(Tessaret& t) {
  t.keys_available = keys_available_for(t.total_pixels, t.pixels_per_key);
  if (t.pool_size == 0) t.pool_size = t.keys_available;
  require_pool_within_budget(t.pool_size, budget_of(t));
}

// The mode survey harvests the same pool in every mode: each must fit.
void check_survey_budget(Tessaret& t) {
  for (const auto& [name, mode] : t.mode_names) {
    const uint64_t pixels_per_key = pixels_per_key_for(mode, t.key_bits);
    t.keys_available = keys_available_for(t.total_pixels, pixels_per_key);
    require_pool_within_budget(t.pool_size, {t.total_pixels, pixels_per_key, name, t.key_bits});
  }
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
// fails before anything is printed. The walk has the second core to itself.
void normal_harvest(Tessaret& t) {
  t.work_pin();
  print_report(t);
  const auto start = std::chrono::steady_clock::now();
  t.process_pin();
  (t.*t.harvesters.at(t.mode))(WalkThreads::two);
  t.harvest_time = std::chrono::steady_clock::now() - start;
  print_stats_row(t, std::nullopt, std::nullopt);
  select_key(t);
  t.styles.stdout_style = selected_key_style(t.styles.stdout_style, t.key_index);
}

void print_survey_head(const Tessaret& t) {
  t.report() << "Path=" << t.image_path << std::endl;
  print_work(t);
}

WalkImages walk_images(Tessaret& t) { return {t.image, t.x_images, t.total_pixels}; }

WalkSeed walk_seed(const Tessaret& t) {
  return {t.pin_digits, std::string_view(t.pin), t.factor, t.session_key, t.pin_work};
}

SurveyInputs survey_inputs(Tessaret& t) {
  return {walk_images(t), t.factor, t.session_key, t.work_level, t.pool_size, t.key_bits};
}

// One value of `draw`, or of the random device when none is given.
uint32_t first_draw(const std::function<uint32_t()>& draw) {
  if (draw) return draw();
  std::random_device device("/dev/urandom");
  return device();
}

// Rows labelled with each trial's PIN; the run keeps the last PIN and its W.
void pin_survey(Tessaret& t, const std::function<uint32_t()>& draw) {
  print_survey_head(t);
  const std::vector<std::string> pins = survey_pins(first_draw(draw));
  const auto row = [&](size_t i) {
    print_stats_row(t, i == 0 ? std::optional<std::string_view>("PIN") : std::nullopt, pins[i]);
  };
  SurveyWork done = jorv::pin_survey(survey_inputs(t), {t.mode, t.pixels_per_key}, pins,
                                     {t.walk, t.key_pool, row});
  t.set_pin(pins.back());
  t.pin_work = std::move(done.work);
  t.work_time += done.time;
  select_key(t);
}

// Every mode walks with the same PIN and images, so with the same W; the run
// keeps the last mode.
void mode_survey(Tessaret& t) {
  t.work_pin();
  print_survey_head(t);
  std::vector<std::string_view> names;
  std::vector<SurveyMode> modes;
  for (const auto& [name, mode] : t.mode_names) {
    names.push_back(name);
    modes.push_back({mode, pixels_per_key_for(mode, t.key_bits)});
  }
  const auto row = [&](size_t i) {
    print_stats_row(t, i == 0 ? std::optional<std::string_view>("Mode") : std::nullopt, names[i]);
  };
  jorv::mode_survey(survey_inputs(t), walk_seed(t), modes, {t.walk, t.key_pool, row});
  t.set_mode(names.back());
  select_key(t);
}

HarvestSize harvest_size_of(const Tessaret& t) {
  return harvest_size(t.pixels_per_key, t.pool_size, t.key_bits);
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
  if (mode == Mode::none && !surveys_modes(survey)) set_mode("");
  check_harvest_request(survey, !pin_digits.empty());
  if (mode != Mode::none) apply_budget(*this);
  if (surveys_modes(survey)) check_survey_budget(*this);
  check_style_range(process_style_option(*this), pool_size);
  if (surveys_pins(survey)) {
    pin_survey(*this, draw);
  } else if (surveys_modes(survey)) {
    mode_survey(*this);
  } else {
    normal_harvest(*this);
  }
}

Pixmap::Rotation Tessaret::get_orientation() const { return walk_orientation(pin_digits.at(5)); }

void Tessaret::process_pin(std::optional<Pixmap::Rotation> rotation) {
  walk.start(walk_images(*this), rotation.value_or(get_orientation()), walk_seed(*this));
  wipe(key_pool);
}

uint32_t Tessaret::get_next_pixel() { return walk.next(); }

void Tessaret::harvest_lowxor(WalkThreads threads) {
  jorv::harvest_lowxor(walk, harvest_size_of(*this), key_pool, threads);
}

void Tessaret::harvest_pixelxor(WalkThreads threads) {
  jorv::harvest_pixelxor(walk, harvest_size_of(*this), key_pool, threads);
}

void Tessaret::harvest_lowmerge(WalkThreads threads) {
  jorv::harvest_lowmerge(walk, harvest_size_of(*this), key_pool, threads);
}

void Tessaret::harvest_product(WalkThreads threads) {
  jorv::harvest_product(walk, harvest_size_of(*this), key_pool, threads);
}

void Tessaret::harvest_colorcode(WalkThreads threads) {
  jorv::harvest_colorcode(walk, harvest_size_of(*this), key_pool, threads);
}

void Tessaret::harvest_simplepixel(WalkThreads threads) {
  jorv::harvest_simplepixel(walk, harvest_size_of(*this), key_pool, threads);
}

}  // namespace jorv
