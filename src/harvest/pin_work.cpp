// SPDX-License-Identifier: Apache-2.0

#include "harvest/pin_work.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "base/fault.h"

namespace jorv {
namespace {

// Every number here is part of the keys made at that level, so they are
// written out rather than taken from the library's named limits, which may
// change from one version to the next.
constexpr std::array<WorkLimits, kMaxWorkLevel> kLevels = {{
    {1, 2, 67108864},    // 64 MiB
    {2, 3, 268435456},   // 256 MiB
    {3, 4, 1073741824},  // 1 GiB
}};

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

std::string memory_text(uint64_t bytes) {
  if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  return std::to_string(bytes / kMiB) + " MiB";
}

constexpr std::string_view kSaltLabel = "tessaret-work";

}  // namespace

const WorkLimits& work_limits(int32_t level) {
  if (level < 1 || level > kMaxWorkLevel) throw std::out_of_range("Unknown work level");
  return kLevels[static_cast<size_t>(level - 1)];
}

std::string work_description(const WorkLimits& level) {
  return std::to_string(level.level) + " (Argon2id, " + std::to_string(level.passes) + " passes, " +
         memory_text(level.memory_bytes) + ")";
}

WorkSalt work_salt(const Pixmap& image, std::span<const std::unique_ptr<Pixmap>> x_images) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kSaltLabel.data()),
                            kSaltLabel.size());
  crypto_hash_sha256_update(&state, image.digest.data(), image.digest.size());
  for (const auto& x : x_images)
    crypto_hash_sha256_update(&state, x->digest.data(), x->digest.size());
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  WorkSalt salt;
  std::copy_n(digest.begin(), salt.size(), salt.begin());
  return salt;
}

// The limits are valid for the library, so the only failure left is memory.
// sodium_init picks the fastest Argon2 code this processor runs; without it
// the library hashes with its portable code.
bool compute_pin_work(std::string_view pin, const WorkSalt& salt, const WorkLimits& level,
                      std::span<uint8_t, kPinWorkBytes> w) {
  static_assert(sizeof(WorkSalt) == crypto_pwhash_SALTBYTES);
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  return crypto_pwhash(w.data(), w.size(), pin.data(), pin.size(), salt.data(), level.passes,
                       static_cast<size_t>(level.memory_bytes), crypto_pwhash_ALG_ARGON2ID13) == 0;
}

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

}  // namespace jorv
