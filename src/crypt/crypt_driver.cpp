// SPDX-License-Identifier: Apache-2.0
// The crypt operations: which keys, and the order that keeps unverified
// plaintext away from every place a user sees.
#include "crypt/crypt_driver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "crypt/bulk_buffer.h"
#include "crypt/container.h"
#include "crypt/container_reading.h"
#include "crypt/crypt_streams.h"
#include "crypt/encoding.h"
#include "crypt/layer_thread.h"
#include "crypt/line_decoder.h"
#include "crypt/progress.h"
#include "crypt/secure.h"
#include "crypt/streamed_output.h"

namespace jorv {
namespace {

// Keys of the pool are key_bits / 8 bytes long; key i starts at byte i * L.
// Checks the selected index against pool_size and the pool's bytes before any
// cipher is keyed.
ByteView pool_key(const PoolKeys& keys, int64_t index) {
  const auto length = static_cast<size_t>(std::max(keys.key_bits, 0) / 8);
  if (keys.pool.empty() || length == 0 || keys.pool_size < 1) {
    throw std::invalid_argument("No key available for the crypt operation.");
  }
  if (keys.index < 0 || keys.index >= keys.pool_size ||
      static_cast<uint64_t>(index) >= keys.pool.size() / length) {
    throw std::invalid_argument("Key index outside the key pool.");
  }
  return keys.pool.subspan(static_cast<size_t>(index) * length, length);
}

std::function<void(uint64_t)> reporter(Progress& progress) {
  return [&progress](uint64_t done) { progress.update(done); };
}

// Runs the container through `opener` into `sink`; the tags are checked
// before the sink is committed. A progress line shows on a terminal when
// `shown` (not with -quiet).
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
// the cascade's outer layer); without `tags` for a second reading of bytes
// whose tags have verified.
std::unique_ptr<ContainerOpener> opener_for(const PoolKeys& pool, const ContainerReading& reading,
                                            bool tags = true) {
  const LayerKeys keys = layer_keys(pool, *reading.choice);
  return std::make_unique<ContainerOpener>(*reading.choice, keys.key, keys.outer, tags);
}

// What a decryption reads its input with: the keys, the text form's marker,
// and whether a progress line may show.
struct Opening {
  const PoolKeys& keys;
  std::string_view marker;
  bool shown;
};

// One way of reading the input, tried in the verifying pass: the text
// form's decoding, the opener, and where its plaintext goes meanwhile.
struct Trial {
  std::optional<LineDecoder> text;
  std::unique_ptr<ContainerOpener> opener;  // none when it cannot be keyed
  std::unique_ptr<CryptSink> own;           // a result of its own beside the target
  std::unique_ptr<PieceWriter> writer;      // none: the plaintext is dropped
  CryptSink* result = nullptr;
  std::exception_ptr failure;
};

// Bytes that a piece of input can give in any reading, decoded or opened.
size_t piece_room(std::string_view marker) { return kCryptPiece + marker.size() + 8; }

// Keys an opener for each reading, or notes why none can be keyed; throws
// the first reading's failure when no reading can be. Where the target is
// written whole, each reading writes a result of its own in the target's
// folder, found once; none shows before one is committed.
std::vector<Trial> start_trials(const Opening& o, std::span<const ContainerReading> readings,
                                CryptSink& target) {
  std::vector<Trial> trials(readings.size());
  bool keyed = false;
  for (size_t i = 0; i < readings.size(); ++i) {
    try {
      trials[i].opener = opener_for(o.keys, readings[i]);
      keyed = true;
    } catch (const std::exception&) {
      trials[i].failure = std::current_exception();
    }
  }
  if (!keyed) std::rethrow_exception(trials.front().failure);
  bool target_taken = false;
  for (size_t i = 0; i < readings.size(); ++i) {
    Trial& trial = trials[i];
    if (readings[i].text) trial.text.emplace(o.marker, readings[i].head(), false);
    if (!trial.opener || target.in_place()) continue;
    if (target_taken) trial.own = target.another();
    trial.result = trial.own ? trial.own.get() : &target;
    target_taken = true;
    trial.writer = std::make_unique<PieceWriter>(*trial.result, piece_room(o.marker));
  }
  return trials;
}

// Opens `in` under the trial into its result, or into `scratch` to drop.
void pass_on(Trial& trial, std::string_view in, char* scratch) {
  char* out = trial.writer ? trial.writer->buffer() : scratch;
  const size_t n = trial.opener->update(in, out);
  if (trial.writer) trial.writer->push(n);
}

// The next input bytes, read as the trial reads them. `decoded` and
// `scratch` have piece_room() bytes.
void feed(Trial& trial, std::string_view bytes, char* decoded, char* scratch) {
  if (!trial.opener) return;
  if (trial.text) bytes = std::string_view(decoded, trial.text->feed(bytes, decoded));
  pass_on(trial, bytes, scratch);
}

// Ends the trial's input and checks its tags; what is wrong becomes its
// failure. A failed write of its result is thrown.
void finish(Trial& trial, char* decoded, char* scratch) {
  if (!trial.opener) return;
  try {
    if (trial.text) pass_on(trial, std::string_view(decoded, trial.text->finish(decoded)), scratch);
    trial.opener->finish();
  } catch (const std::exception&) {
    trial.failure = std::current_exception();
  }
  if (trial.writer) trial.writer->finish();
}

// Reads `input` once, trying every trial on each piece, and returns the
// index of the first whose tags all verify. Throws the first trial's
// failure when none does. The trials take each piece on a second thread
// while the next one is read (and, for a second pass, noted).
size_t verifying_pass(const Opening& o, CryptSource& input, std::vector<Trial>& trials) {
  const BulkBuffer pieces[2] = {BulkBuffer(kCryptPiece), BulkBuffer(kCryptPiece)};
  const BulkBuffer decoded(piece_room(o.marker)), scratch(piece_room(o.marker));
  Progress progress(input.size(), o.shown);
  uint64_t done = 0;
  {
    LayerThread trying;  // stopped before the buffers go
    for (size_t at = 0;; at ^= 1) {
      const size_t got = input.read(pieces[at].data(), kCryptPiece);
      trying.wait();  // done with the other piece, and with this one before it
      if (got == 0) break;
      trying.post([&, piece = std::string_view(pieces[at].data(), got)] {
        for (Trial& trial : trials) feed(trial, piece, decoded.data(), scratch.data());
      });
      progress.update(done += got);
    }
  }
  for (Trial& trial : trials) finish(trial, decoded.data(), scratch.data());
  for (size_t i = 0; i < trials.size(); ++i) {
    if (trials[i].opener && !trials[i].failure) return i;
  }
  std::rethrow_exception(trials.front().failure);
}

// Whether the first bytes of a raw cascade container under `reading` open,
// under its outer layer, with an inner IV text that the inner layer takes.
// They are not yet verified: they decide only which readings are tried, and
// nobody sees them.
bool inner_iv_fits(const PoolKeys& keys, std::string_view start, const ContainerReading& reading) {
  constexpr size_t kInnerHead = 2 * kGcmIvSize;
  if (start.size() < reading.head() + kInnerHead) return true;
  std::vector<uint8_t> iv, inner_iv;
  if (from_hex_string(start.substr(0, reading.head()), iv) < reading.choice->iv_size) return true;
  SecureString inner(kInnerHead, '\0');
  try {
    CipherPass outer(reading.choice->outer, false, layer_keys(keys, *reading.choice).outer);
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
void rule_out_cascades(const PoolKeys& keys, std::string_view start,
                       std::vector<ContainerReading>& readings) {
  if (readings.size() < 2) return;
  std::vector<ContainerReading> left;
  for (const ContainerReading& reading : readings) {
    if (reading.text || !reading.choice->cascade || inner_iv_fits(keys, start, reading)) {
      left.push_back(reading);
    }
  }
  if (!left.empty()) readings = std::move(left);
}

}  // namespace

LayerKeys layer_keys(const PoolKeys& keys, const CipherChoice& choice) {
  LayerKeys layers{pool_key(keys, keys.index), {}};
  if (choice.cascade) layers.outer = pool_key(keys, (keys.index + 1) % keys.pool_size);
  return layers;
}

void encrypt_stream(CryptSource& source, CryptSink& sink, ContainerSealer& sealer, bool shown) {
  Progress progress(source.size(), shown);
  pump(
      source, sink, ContainerSealer::kOverhead,
      [&](std::string_view in, char* out) { return sealer.update(in, out); },
      [&](char* out) { return sealer.finish(out); }, reporter(progress));
  sink.commit();
}

// One shape for every target. The target is found and opened once. A
// verifying pass reads the input once and tries every reading its start
// allows; where the target is a file, each reading writes its result beside
// it meanwhile, and the one that verifies is committed. A target that shows
// what it is given at once (standard output, a FIFO, a terminal) gets
// nothing until then, and then the plaintext of a showing pass over the
// input read again: a regular file checked piece by piece against the first
// reading, anything else from the spool that kept it.
const CipherChoice& decrypt_container(ContainerInput& input, CryptSink& target,
                                      const PoolKeys& keys, std::string_view marker, bool shown,
                                      const std::function<void()>& verified) {
  const Opening opening{keys, marker, shown};
  const auto& readings = input.readings;
  rule_out_cascades(keys, input.start, input.readings);
  const auto kept = target.in_place() ? keep_for_rereading(*input.bytes, input.name) : nullptr;
  CryptSource& bytes = kept ? *kept : *input.bytes;
  std::vector<Trial> trials = start_trials(opening, readings, target);
  const size_t found = verifying_pass(opening, bytes, trials);
  if (verified) verified();
  if (kept) {
    trials.clear();
    kept->rewind();
    // Every byte read again is the one that verified (checked piece by
    // piece, or kept in the spool): its tags need not be computed twice.
    open_into(*container_source(*kept, readings[found], marker),
              *opener_for(keys, readings[found], false), target, shown);
  } else {
    trials[found].result->commit();
  }
  return *readings[found].choice;
}

}  // namespace jorv
