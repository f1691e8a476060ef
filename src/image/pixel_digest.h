// SPDX-License-Identifier: Apache-2.0
// SHA-256 of decoded pixels, taken on a second thread while the decoder is
// still writing the rows that follow, so that on two cores hashing costs the
// run next to nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "image/read_share.h"

namespace jorv {

using Sha256Digest = std::array<uint8_t, 32>;

// Returns the SHA-256 digest of bytes[0, size) and stores the time it took
// in `*elapsed`.
Sha256Digest digest_pixels(const uint8_t* bytes, size_t size, std::chrono::nanoseconds* elapsed);

// Hashes bytes[0, size) front to back as the writer declares them final.
// The writer must not touch a byte once it has published it, and the bytes
// must outlive the object. Small buffers, or a machine that cannot start a
// thread, are hashed at finish() on the caller's thread. With `cores`, the
// thread runs only on a core taken from them, as soon as one is free (what
// was published before is hashed first); without one, finish() hashes.
class PixelDigest {
 public:
  PixelDigest(const uint8_t* bytes, size_t size, CoreShare* cores = nullptr);
  // Stops the hashing thread, if any, as soon as it has hashed what it holds.
  ~PixelDigest();
  PixelDigest(const PixelDigest&) = delete;
  PixelDigest& operator=(const PixelDigest&) = delete;

  // Declares bytes[0, ready) final. `ready` never decreases; at most size.
  void publish(size_t ready);

  // Waits for the digest of all `size` bytes, which must all be final, and
  // stores the time spent hashing (not waiting) in `*elapsed`. Call once.
  Sha256Digest finish(std::chrono::nanoseconds* elapsed);

 private:
  // Buffers below this size are not worth a thread.
  static constexpr size_t kMinThreadedBytes = size_t{1} << 20;
  // Least progress worth waking the thread for: small enough that what is
  // left to hash when the last row comes takes a fraction of a millisecond.
  static constexpr size_t kWakeStep = size_t{512} << 10;
  // Sentinel of ready_ that tells the thread to stop.
  static constexpr size_t kStop = SIZE_MAX;

  // Starts the hashing thread when it is worth one and a core is free.
  void start_thread();
  // Joins the thread, if any, and gives its core back.
  void join_thread();

  // Hashes what is published; between times, has the kernel back the bytes
  // the writer has yet to reach with zeroed pages, so that its first touch of
  // them costs it no fault. Hashing comes first: where fresh pages are slow
  // to come (a virtual machine whose host takes back free memory), backing
  // the whole buffer before hashing kept the digest waiting on them.
  void hash_as_published();
  // Backs bytes_[from, ...) up to the next huge page boundary (within the
  // buffer) with pages; returns the offset where that range ends, past `from`.
  size_t make_ready(size_t from);

  const uint8_t* bytes_;
  size_t size_;
  std::atomic<size_t> ready_{0};
  Sha256Digest digest_{};
  std::chrono::nanoseconds elapsed_{0};
  CoreShare* cores_;
  bool core_taken_ = false;
  std::thread thread_;  // started last, once every other member is set
};

}  // namespace jorv
