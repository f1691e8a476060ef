// SPDX-License-Identifier: Apache-2.0

#include "support/png_reference.h"

#include <spng.h>

#include <memory>

namespace jorv {
namespace {

// Decodes a whole PNG held in memory to 8-bit RGB with libspng, asking for the output size first
// and then filling a string of exactly that size. A refusal at any step gives nullopt, and the
// deleter frees the context on every return.
struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The reader's limit on the memory of cached chunks.
constexpr size_t kChunkCacheLimit = size_t{64} << 20;

}  // namespace

std::optional<std::string> libspng_rgb(std::string_view png) {
  const std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  size_t bytes = 0;
  if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
      spng_set_chunk_limits(ctx.get(), png.size(), kChunkCacheLimit) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &bytes) != 0) {
    return std::nullopt;
  }
  std::string rgb(bytes, '\0');
  if (spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0) != 0) {
    return std::nullopt;
  }
  return rgb;
}

}  // namespace jorv
