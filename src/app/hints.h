// SPDX-License-Identifier: Apache-2.0
// Hints: where an error's fixed message cannot say enough, one line that tells
// the user what to check or do. The entry point prints it before the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace jorv {

// The hint an error carries beside its message.
class Hint {
 public:
  explicit Hint(std::string text) : text_(std::move(text)) {}
  virtual ~Hint() = default;
  const std::string& hint() const { return text_; }

 private:
  std::string text_;
};

// A standard error of the kind `Error` (std::domain_error, ...) that carries
// a hint. Caught as `Error` or as std::exception like any other.
template <class Error>
class Hinted : public Error, public Hint {
 public:
  Hinted(const std::string& message, std::string hint) : Error(message), Hint(std::move(hint)) {}
};

// For an image that could not be loaded from `path`: names it and says
// whether it is a folder, of an unknown format, or damaged. An empty path
// asks for an image to be named.
std::string unreadable_image_hint(std::string_view path);

// What a pool of keys for `mode_name` and `key_bits` may hold when the
// images have `total_pixels` pixels and a key takes `pixels_per_key`.
struct PoolBudget {
  uint64_t total_pixels;
  uint64_t pixels_per_key;
  std::string_view mode_name;
  int32_t key_bits;
  int64_t keys_available;
};

// For a pool the images cannot fill: the pixels, the largest pool, and that
// the pool size is part of the key.
std::string pool_hint(const PoolBudget& budget);

}  // namespace jorv
