// SPDX-License-Identifier: Apache-2.0
// The payload of an age file: STREAM, 64 KiB chunks each sealed with
// ChaCha20-Poly1305 under a nonce of an 11-byte big-endian chunk counter and
// a last-chunk flag. Batches of chunks are split between two threads; each
// chunk is authenticated before any byte of it reaches the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "crypt/streamed_output.h"

namespace jorv {

inline constexpr size_t kAgeChunk = size_t{64} << 10;
inline constexpr size_t kAgeTagBytes = 16;
inline constexpr size_t kAgeSealedChunk = kAgeChunk + kAgeTagBytes;
inline constexpr size_t kAgePayloadNonceBytes = 16;

// Called with the count of input bytes done so far, after each batch.
using AgeProgress = std::function<void(uint64_t)>;

// Whether the next batch of the input is read on a thread of its own while
// this one is sealed or opened. Only for an input whose reads never wait on
// another process (a regular file): a failure waits for the read under way.
enum class ReadAhead { no, yes };

// The read-ahead that suits `in`: yes where its size is known beforehand.
ReadAhead read_ahead_for(const CryptSource& in);

// Seals all that `in` gives under the payload key `key` (32 bytes) and
// writes the chunks to `out`, left uncommitted. An empty input gives one
// empty last chunk. Throws the errors of the source and the sink.
void seal_age_payload(CryptSource& in, CryptSink& out, std::span<const uint8_t> key,
                      ReadAhead ahead, const AgeProgress& progress = {});

// Opens the chunks `in` gives (what follows the payload nonce) under `key`
// and writes each chunk's plaintext to `out` once it has verified, in order;
// `out` is left uncommitted. Throws AgeError(AgeFault::payload) for no
// chunk, a chunk cut short or that does not authenticate, an empty last
// chunk after others, or anything after the last chunk; the chunks before
// the faulty one have then reached `out`. Throws the errors of the source
// and the sink.
void open_age_payload(CryptSource& in, CryptSink& out, std::span<const uint8_t> key,
                      ReadAhead ahead, const AgeProgress& progress = {});

}  // namespace jorv
