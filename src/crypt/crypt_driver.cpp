// The crypt operations of a run: which keys, which input and output, and the
// order that keeps unverified plaintext away from every place a user sees.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "app/tessaret.h"
#include "crypt/container.h"
#include "crypt/container_reading.h"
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

// Checks every tag of the container, showing no plaintext to anyone (and,
// when `shown`, a progress line). Throws as ContainerOpener::finish() does.
void verify(CryptSource& source, ContainerOpener& verifier, bool shown) {
  Progress progress(source.size(), shown);
  SecureString piece(kCryptPiece, '\0'), plain(kCryptPiece, '\0');  // plaintext nobody sees
  uint64_t done = 0;
  while (const size_t got = source.read(piece.data(), piece.size())) {
    verifier.update(std::string_view(piece.data(), got), plain.data());
    progress.update(done += got);
  }
  verifier.finish();
}

// An opener for `reading`, keyed with the selected key (and the next one for
// the cascade's outer layer).
ContainerOpener opener_for(const Tessaret& t, const ContainerReading& reading) {
  const LayerKeys keys = layer_keys(t, *reading.choice);
  return ContainerOpener(*reading.choice, keys.key, keys.outer);
}

// Null if every tag of what `input` holds under `reading` verifies, else the
// failure.
std::exception_ptr failure_of(const Tessaret& t, CryptSource& input,
                              const ContainerReading& reading) {
  try {
    ContainerOpener verifier = opener_for(t, reading);
    verify(*t.container_source(input, reading), verifier, !t.quiet);
    return nullptr;
  } catch (const std::exception&) {
    return std::current_exception();
  }
}

// Drops from the front of `readings` each reading of `input` that does not
// verify, until one does (true) or one is left (false: not yet verified).
// `first_failure` keeps the failure of the likeliest reading.
bool settle_reading(const Tessaret& t, CryptSource& input, std::vector<ContainerReading>& readings,
                    std::exception_ptr& first_failure) {
  while (readings.size() > 1) {
    const std::exception_ptr failure = failure_of(t, input, readings.front());
    if (!failure) return true;
    if (!first_failure) first_failure = failure;
    readings.erase(readings.begin());
    input.rewind();
  }
  return false;
}

}  // namespace

void Tessaret::encrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  const CipherChoice& choice = cipher_choice(crypto_choice);
  const LayerKeys keys = layer_keys(*this, choice);
  ContainerSealer sealer(choice, keys.key, keys.outer);
  iv = sealer.iv();
  const auto source = open_crypt_input(input_name.value_or(input_path), false);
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
// over a copy of the container, once the first has verified every tag. An input that may be read in
// more than one way is read in each until one verifies; the last one left is the one decrypted.
// When none verifies, the failure is that of the likeliest.
void Tessaret::decrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  ContainerInput input = open_container_input(input_name.value_or(input_path));
  const auto sink = open_crypt_output(output_name.value_or(output_path), 0, true);
  const auto start = Clock::now();
  auto& readings = input.readings;
  if (readings.size() == 1 && !sink->in_place()) {
    ContainerOpener opener = opener_for(*this, readings[0]);
    open_into(*container_source(*input.bytes, readings[0]), opener, *sink, !quiet);
  } else {
    const auto kept = keep_for_rereading(*input.bytes, sink->in_place());
    std::exception_ptr first_failure;
    try {
      const bool verified = settle_reading(*this, *kept, readings, first_failure);
      if (sink->in_place() && !verified) {
        ContainerOpener verifier = opener_for(*this, readings[0]);
        verify(*container_source(*kept, readings[0]), verifier, !quiet);
      }
      kept->rewind();
      ContainerOpener opener = opener_for(*this, readings[0]);
      open_into(*container_source(*kept, readings[0]), opener, *sink, !quiet);
    } catch (const std::exception&) {
      if (first_failure) std::rethrow_exception(first_failure);
      throw;
    }
  }
  decrypt_time = Clock::now() - start;
}

}  // namespace jorv
