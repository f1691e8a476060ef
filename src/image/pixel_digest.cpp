// SPDX-License-Identifier: Apache-2.0

#include "image/pixel_digest.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <system_error>

#include "base/huge_pages.h"

namespace jorv {
namespace {

using Clock = std::chrono::steady_clock;

// The size of the pages that the kernel backs memory with by default.
constexpr uintptr_t kPageBytes = 4096;

}  // namespace

Sha256Digest digest_pixels(const uint8_t* bytes, size_t size, std::chrono::nanoseconds* elapsed) {
  Sha256Digest digest;
  const auto start = Clock::now();
  CryptoPP::SHA256().CalculateDigest(digest.data(), bytes, size);
  *elapsed = Clock::now() - start;
  return digest;
}

PixelDigest::PixelDigest(const uint8_t* bytes, size_t size, CoreShare* cores)
    : bytes_(bytes), size_(size), cores_(cores) {
  start_thread();
}

PixelDigest::~PixelDigest() {
  if (thread_.joinable()) {
    ready_.store(kStop, std::memory_order_release);
    ready_.notify_one();
  }
  join_thread();
}

void PixelDigest::start_thread() {
  if (size_ < kMinThreadedBytes || (cores_ && !cores_->try_take())) return;
  core_taken_ = cores_ != nullptr;
  try {
    thread_ = std::thread(&PixelDigest::hash_as_published, this);
  } catch (const std::system_error&) {
    // No thread to be had: finish() hashes on the caller's thread.
    join_thread();
  }
}

void PixelDigest::join_thread() {
  if (thread_.joinable()) thread_.join();
  if (core_taken_) cores_->give_back();
  core_taken_ = false;
}

void PixelDigest::publish(size_t ready) {
  // Waking the thread for every few rows would cost more than it saves.
  if (ready < size_ && ready - ready_.load(std::memory_order_relaxed) < kWakeStep) return;
  // A core freed by a reader beside this one: the rest is hashed there.
  if (cores_ && !thread_.joinable() && ready < size_) start_thread();
  ready_.store(ready, std::memory_order_release);
  if (thread_.joinable()) ready_.notify_one();
}

Sha256Digest PixelDigest::finish(std::chrono::nanoseconds* elapsed) {
  if (!thread_.joinable()) return digest_pixels(bytes_, size_, elapsed);
  publish(size_);
  join_thread();
  *elapsed = elapsed_;
  return digest_;
}

void PixelDigest::hash_as_published() {
  CryptoPP::SHA256 sha;
  size_t hashed = 0;
  size_t made_ready = 0;  // bytes_[0, made_ready) are backed by pages, or published
  while (hashed < size_) {
    const size_t ready = ready_.load(std::memory_order_acquire);
    if (ready == kStop) return;
    if (ready > hashed) {
      const auto start = Clock::now();
      sha.Update(bytes_ + hashed, ready - hashed);
      elapsed_ += Clock::now() - start;
      hashed = ready;
    } else if (made_ready < size_) {
      made_ready = make_ready(std::max(made_ready, ready));
    } else {
      ready_.wait(hashed, std::memory_order_acquire);
    }
  }
  sha.Final(digest_.data());
}

size_t PixelDigest::make_ready(size_t from) {
  // From the first whole page on, up to the next huge page boundary.
  const auto address = reinterpret_cast<uintptr_t>(bytes_) + from;
  const uintptr_t start = (address + kPageBytes - 1) / kPageBytes * kPageBytes;
  const uintptr_t end = std::min(start / kHugePageBytes * kHugePageBytes + kHugePageBytes,
                                 reinterpret_cast<uintptr_t>(bytes_) + size_);
  if (start < end) populate_for_writing(reinterpret_cast<void*>(start), end - start);
  return end - reinterpret_cast<uintptr_t>(bytes_);
}

}  // namespace jorv
