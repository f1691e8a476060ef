// SPDX-License-Identifier: Apache-2.0
// A work factor on the PIN: Argon2id over the PIN text, salted by the
// images' digests. Its result W joins the walk's seed material, so that each
// PIN tried against stolen images costs the level's time and memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/secure.h"
#include "image/pixmap.h"

namespace jorv {

// The limits of one work level: Argon2id passes and memory in bytes.
struct WorkLimits {
  int32_t level;
  uint64_t passes;
  uint64_t memory_bytes;
};

inline constexpr int32_t kMaxWorkLevel = 3;
inline constexpr size_t kPinWorkBytes = 32;  // the size of W
using WorkSalt = std::array<uint8_t, 16>;

// The limits of `level`, 1 to kMaxWorkLevel. Throws std::out_of_range for
// any other level.
const WorkLimits& work_limits(int32_t level);

// How the report shows a level: "2 (Argon2id, 3 passes, 256 MiB)".
std::string work_description(const WorkLimits& level);

// The first 16 bytes of SHA-256 over "tessaret-work", the digest of `image`
// and the digest of each of `x_images` in their order.
WorkSalt work_salt(const Pixmap& image, std::span<const std::unique_ptr<Pixmap>> x_images);

// W: Argon2id version 1.3 of the bytes of `pin` under `salt`, with the
// passes and memory of `level`, into `w`. Returns false, `w` unspecified,
// when the memory cannot be had.
bool compute_pin_work(std::string_view pin, const WorkSalt& salt, const WorkLimits& level,
                      std::span<uint8_t, kPinWorkBytes> w);

// W for `pin` under `salt` at `work_level` (1 to kMaxWorkLevel). Throws
// std::runtime_error (Fault::work_memory), with a hint, when the level's
// memory cannot be had.
SecureBytes pin_work_for(std::string_view pin, const WorkSalt& salt, int32_t work_level);

}  // namespace jorv
