// The crypt operations of a run: which keys, which input and output, and the
// order that keeps unverified plaintext away from every place a user sees.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "app/tessaret.h"
#include "crypt/container.h"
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
// before the sink is committed, so a file target appears only verified.
void open_into(CryptSource& source, ContainerOpener& opener, CryptSink& sink, Progress& progress) {
  pump(
      source, sink, 0, [&](std::string_view in, char* out) { return opener.update(in, out); },
      [&](char*) {
        opener.finish();
        return size_t{0};
      },
      reporter(progress));
  sink.commit();
}

// First pass of a decryption that prints its result: keeps the container in
// `spool` and checks every tag on the way, printing nothing.
void verify_into_spool(CryptSource& source, ContainerOpener& verifier, Spool& spool,
                       Progress& progress) {
  SecureString scratch(kCryptPiece, '\0');  // plaintext that nobody sees
  pump(
      source, spool, 0,
      [&](std::string_view in, char* out) {
        if (scratch.size() < in.size()) scratch.resize(in.size());
        verifier.update(in, scratch.data());
        std::memcpy(out, in.data(), in.size());
        return in.size();
      },
      [&](char*) {
        verifier.finish();
        return size_t{0};
      },
      reporter(progress));
  spool.commit();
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
  Progress progress(source->size());
  pump(
      *source, *sink, ContainerSealer::kOverhead,
      [&](std::string_view in, char* out) { return sealer.update(in, out); },
      [&](char* out) { return sealer.finish(out); }, reporter(progress));
  sink->commit();
  encrypt_time = Clock::now() - start;
}

// A file result is written to a temporary that takes the target's name only
// once every tag has verified. A result printed on standard output cannot be
// taken back, so the container is first kept and verified, then opened again.
void Tessaret::decrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  const CipherChoice& choice = cipher_choice(crypto_choice);
  const LayerKeys keys = layer_keys(*this, choice);
  ContainerOpener opener(choice, keys.key, keys.outer);
  const auto source = open_crypt_input(input_name.value_or(input_path), true);
  const auto start = Clock::now();
  Progress progress(source->size());
  if (crypt_output_form() == '1') {
    ContainerOpener verifier(choice, keys.key, keys.outer);
    Spool spool;
    verify_into_spool(*source, verifier, spool, progress);
    open_into(spool, opener, *open_crypt_output({}, 0, true), progress);
  } else {
    open_into(*source, opener, *open_crypt_output(output_name.value_or(output_path), 0, true),
              progress);
  }
  decrypt_time = Clock::now() - start;
}

}  // namespace jorv
