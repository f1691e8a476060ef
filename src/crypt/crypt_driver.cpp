// SPDX-License-Identifier: Apache-2.0
// The crypt operations of a run: which keys, which input and output, and the
// order that keeps unverified plaintext away from every place a user sees.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "app/tessaret.h"
#include "crypt/bulk_buffer.h"
#include "crypt/container.h"
#include "crypt/container_reading.h"
#include "crypt/encoding.h"
#include "crypt/progress.h"
#include "crypt/streamed_output.h"

namespace jorv {
namespace {

using Clock = std::chrono::steady_clock;

// Keys of the pool are key_bits / 8 bytes long; key i starts at byte i * L.
// Checks the selected index against pool_size and the pool's bytes before any
// cipher is keyed.
ByteView pool_key(const Tessaret& t, int64_t index) {
  const auto length = static_cast<size_t>(std::max(t.key_bits, 0) / 8);
  if (t.key_pool.empty() || length == 0 || t.pool_size < 1) {
    throw std::invalid_argument("No key available for the crypt operation.");
  }
  if (t.key_index < 0 || t.key_index >= t.pool_size ||
      static_cast<uint64_t>(index) >= t.key_pool.size() / length) {
    throw std::invalid_argument("Key index outside the key pool.");
  }
  return ByteView(t.key_pool).subspan(static_cast<size_t>(index) * length, length);
}

// Key k, and for the cascade's outer layer key (k + 1) mod n.
struct LayerKeys {
  ByteView key, outer;
};

LayerKeys layer_keys(const Tessaret& t, const CipherChoice& choice) {
  LayerKeys keys{pool_key(t, t.key_index), {}};
  if (choice.cascade) keys.outer = pool_key(t, (t.key_index + 1) % t.pool_size);
  return keys;
}

std::function<void(uint64_t)> reporter(Progress& progress) {
  return [&progress](uint64_t done) { progress.update(done); };
}

// Runs the container through `opener` into `sink`; the tags are checked
// before the sink is committed, so a file target appears only verified. A
// progress line shows on a terminal when `shown` (not with -quiet).
void open_into(CryptSource& source, ContainerOpener& opener, CryptSink& sink, bool shown) {
  Progress progress(source.size(), shown);
  pump(
      source, sink, 0, [&](std::string_view in, char* out) { return opener.update(in, out); },
      [&](char*) {
        opener.finish();
        return size_t{0};
      },
      reporter(progress));
  sink.commit();
}

// An opener for `reading`, keyed with the selected key (and the next one for
// the cascade's outer layer).
std::unique_ptr<ContainerOpener> opener_for(const Tessaret& t, const ContainerReading& reading) {
  const LayerKeys keys = layer_keys(t, *reading.choice);
  return std::make_unique<ContainerOpener>(*reading.choice, keys.key, keys.outer);
}

// One reading being verified, and what came of it.
struct Trial {
  std::unique_ptr<ContainerOpener> opener;
  std::exception_ptr failure;
  bool outer_verified = false;
  // With a pool of one key, the cascade's outer layer is a whole
  // XChaCha20-Poly1305 container under the same key: that reading is
  // verified by the cascade's trial, numbered here, with no pass of its own.
  std::optional<size_t> outer_of;
};

// Keys an opener for each reading, or notes why none can be keyed.
std::vector<Trial> start_trials(const Tessaret& t, std::span<const ContainerReading> readings) {
  std::vector<Trial> trials(readings.size());
  for (size_t i = 0; i < readings.size(); ++i) {
    try {
      trials[i].opener = opener_for(t, readings[i]);
    } catch (const std::exception&) {
      trials[i].failure = std::current_exception();
    }
  }
  for (size_t i = 0; i < readings.size() && t.pool_size == 1; ++i) {
    for (size_t c = 0; c < readings.size(); ++c) {
      if (!readings[i].choice->cascade && readings[c].choice->cascade && trials[c].opener &&
          readings[i].choice->outer == readings[c].choice->outer) {
        trials[i].outer_of = c;
        trials[i].opener.reset();
      }
    }
  }
  return trials;
}

// Checks each trial's tags once its input has all been read.
void finish_trials(std::vector<Trial>& trials) {
  for (Trial& trial : trials) {
    if (!trial.opener) continue;
    try {
      trial.opener->finish_outer();
      trial.outer_verified = true;
      trial.opener->finish();
    } catch (const std::exception&) {
      trial.failure = std::current_exception();
    }
  }
  for (Trial& trial : trials) {
    if (!trial.outer_of) continue;
    const Trial& cascade = trials[*trial.outer_of];
    trial.failure = cascade.outer_verified ? nullptr : cascade.failure;
  }
}

// Verifies, in one pass over `input` and showing no plaintext to anyone,
// what it holds under each of `readings`, which are of one form. Returns
// the index of the first whose tags all verify; otherwise sets `failure` to
// the first reading's failure.
std::optional<size_t> first_verified(const Tessaret& t, CryptSource& input,
                                     std::span<const ContainerReading> readings,
                                     std::exception_ptr& failure) {
  std::vector<Trial> trials = start_trials(t, readings);
  const auto source = t.container_source(input, readings.front());
  Progress progress(source->size(), !t.quiet);
  const BulkBuffer piece(kCryptPiece), plain(kCryptPiece);  // plaintext nobody sees
  uint64_t done = 0;
  while (const size_t got = source->read(piece.data(), piece.size())) {
    for (Trial& trial : trials) {
      if (trial.opener) trial.opener->update(std::string_view(piece.data(), got), plain.data());
    }
    progress.update(done += got);
  }
  finish_trials(trials);
  for (size_t i = 0; i < trials.size(); ++i) {
    if (!trials[i].failure) return i;
  }
  failure = trials.front().failure;
  return std::nullopt;
}

// Whether the first bytes of a raw cascade container under `reading` open,
// under its outer layer, with an inner IV text that the inner layer takes.
// They are not yet verified: they decide only which readings are tried, and
// nobody sees them.
bool inner_iv_fits(const Tessaret& t, std::string_view start, const ContainerReading& reading) {
  constexpr size_t kInnerHead = 2 * kGcmIvSize;
  if (start.size() < reading.head() + kInnerHead) return true;
  std::vector<uint8_t> iv, inner_iv;
  if (from_hex_string(start.substr(0, reading.head()), iv) < reading.choice->iv_size) return true;
  SecureString inner(kInnerHead, '\0');
  try {
    CipherPass outer(reading.choice->outer, false, layer_keys(t, *reading.choice).outer);
    outer.start(iv);
    outer.process(start.data() + reading.head(), kInnerHead, inner.data());
  } catch (const std::exception&) {
    return true;  // the trial will say what is wrong
  }
  return from_hex_string(inner, inner_iv) >= kGcmIvSize;
}

// Drops the raw cascade readings whose inner layer cannot start, so that a
// container that fits one reading alone is decrypted in one pass. A dropped
// reading could only have failed, and its failure is the one the reading
// left would report first.
void rule_out_cascades(const Tessaret& t, std::string_view start,
                       std::vector<ContainerReading>& readings) {
  if (readings.size() < 2) return;
  std::vector<ContainerReading> left;
  for (const ContainerReading& reading : readings) {
    if (reading.text || !reading.choice->cascade || inner_iv_fits(t, start, reading)) {
      left.push_back(reading);
    }
  }
  if (!left.empty()) readings = std::move(left);
}

// The reading to decrypt while the others are verified beside it, if any: a
// raw cascade reading left after rule_out_cascades(), whose inner IV text
// makes it all but certain, where every reading is of one form.
std::optional<size_t> likely_reading(std::span<const ContainerReading> readings) {
  for (const ContainerReading& reading : readings) {
    if (reading.text != readings.front().text) return std::nullopt;
  }
  for (size_t i = 0; i < readings.size(); ++i) {
    if (!readings[i].text && readings[i].choice->cascade) return i;
  }
  return std::nullopt;
}

// Decrypts `input` into `sink` under readings[likely] while the others are
// verified in the same pass. Returns the index of the first reading whose
// tags all verify; `sink` is committed if that is `likely`. Throws the first
// reading's failure when none verifies.
size_t open_verifying_others(const Tessaret& t, CryptSource& input,
                             std::span<const ContainerReading> readings, size_t likely,
                             CryptSink& sink) {
  std::vector<Trial> trials = start_trials(t, readings);
  if (!trials[likely].opener) {  // then no reading can be keyed
    std::rethrow_exception(trials.front().failure ? trials.front().failure
                                                  : trials[likely].failure);
  }
  ContainerOpener& opener = *trials[likely].opener;
  const auto source = t.container_source(input, readings[likely]);
  Progress progress(source->size(), !t.quiet);
  const BulkBuffer plain(kCryptPiece);  // plaintext nobody sees
  pump(
      *source, sink, 0,
      [&](std::string_view in, char* out) {
        for (size_t i = 0; i < trials.size(); ++i) {
          if (i != likely && trials[i].opener) trials[i].opener->update(in, plain.data());
        }
        return opener.update(in, out);
      },
      [](char*) { return size_t{0}; }, reporter(progress));
  finish_trials(trials);
  for (size_t i = 0; i < trials.size(); ++i) {
    if (trials[i].failure) continue;
    if (i == likely) sink.commit();
    return i;
  }
  std::rethrow_exception(trials.front().failure);
}

// Verifies the readings of `input` in order, one pass for each form, and
// leaves the first that verifies alone in `readings`. Throws the failure of
// the likeliest when none does.
void settle_reading(const Tessaret& t, CryptSource& input,
                    std::vector<ContainerReading>& readings) {
  std::exception_ptr first_failure;
  for (bool first_pass = true; !readings.empty(); first_pass = false) {
    if (!first_pass) input.rewind();
    const auto form_end = std::find_if(readings.begin(), readings.end(), [&](const auto& r) {
      return r.text != readings.front().text;
    });
    std::exception_ptr failure;
    const std::span<const ContainerReading> form(readings.begin(), form_end);
    if (const auto found = first_verified(t, input, form, failure)) {
      readings = {form[*found]};
      return;
    }
    if (!first_failure) first_failure = failure;
    readings.erase(readings.begin(), form_end);
  }
  std::rethrow_exception(first_failure);
}

}  // namespace

void Tessaret::encrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  const CipherChoice& choice = cipher_choice(crypto_choice);
  const LayerKeys keys = layer_keys(*this, choice);
  ContainerSealer sealer(choice, keys.key, keys.outer);
  iv = sealer.iv();
  const auto source = open_crypt_input(input_name.value_or(input_path));
  const auto start = Clock::now();
  const auto sink = open_crypt_output(output_name.value_or(output_path), sealer.head_size(), false);
  Progress progress(source->size(), !quiet);
  pump(
      *source, *sink, ContainerSealer::kOverhead,
      [&](std::string_view in, char* out) { return sealer.update(in, out); },
      [&](char* out) { return sealer.finish(out); }, reporter(progress));
  sink->commit();
  encrypt_time = Clock::now() - start;
}

// A file result is written to a temporary that takes the target's name only
// once every tag has verified. A target that shows what it is given at once
// (standard output, a FIFO, a terminal) gets the plaintext of a second pass
// over a copy of the container, once the first has verified every tag. An
// input that may be read in more than one way is first verified in each, and
// decrypted in the first that verifies.
void Tessaret::decrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  ContainerInput input = open_container_input(input_name.value_or(input_path));
  const std::string_view output = output_name.value_or(output_path);
  auto sink = open_crypt_output(output, 0, true);
  const auto start = Clock::now();
  auto& readings = input.readings;
  rule_out_cascades(*this, input.start, readings);
  const auto likely = likely_reading(readings);
  if (readings.size() == 1 && !sink->in_place()) {
    open_into(*container_source(*input.bytes, readings[0]), *opener_for(*this, readings[0]), *sink,
              !quiet);
  } else if (likely && !sink->in_place()) {
    const auto kept = keep_for_rereading(*input.bytes, false);
    const size_t found = open_verifying_others(*this, *kept, readings, *likely, *sink);
    if (found != *likely) {
      sink.reset();
      sink = open_crypt_output(output, 0, true);
      kept->rewind();
      open_into(*container_source(*kept, readings[found]), *opener_for(*this, readings[found]),
                *sink, !quiet);
    }
  } else {
    const auto kept = keep_for_rereading(*input.bytes, sink->in_place());
    settle_reading(*this, *kept, readings);
    kept->rewind();
    open_into(*container_source(*kept, readings[0]), *opener_for(*this, readings[0]), *sink,
              !quiet);
  }
  decrypt_time = Clock::now() - start;
}

}  // namespace jorv
