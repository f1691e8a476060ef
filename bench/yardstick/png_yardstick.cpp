// SPDX-License-Identifier: Apache-2.0
// The PNG yardstick of bench/ratios.sh: a plain libspng decode into 8-bit RGB,
// as any program that reads a PNG whole would do it, and the writer of the
// PNG it is measured on.
//   png_yardstick decode <in.png>
//   png_yardstick encode <in.ppm> <out.png>   (binary PPM, maximum value 255)
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// Opening at the end makes tellg() the file size. If the file cannot be opened, tellg() gives -1,
// which the max turns into an empty string; both callers then fail on it and return 1.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

int decode(const char* path) {
  const std::string file = read_file(path);
  // libspng reads from `file` without copying it, so the string is declared first and outlives the
  // context.
  const Context ctx(spng_ctx_new(0));
  size_t bytes = 0;
  if (!ctx || spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &bytes) != 0) {
    return 1;
  }
  // Plain new[] leaves the memory unset; std::make_unique would zero it first and add that time to
  // the yardstick.
  std::unique_ptr<unsigned char[]> pixels(new unsigned char[bytes]);
  return spng_decode_image(ctx.get(), pixels.get(), bytes, SPNG_FMT_RGB8, 0) == 0 ? 0 : 1;
}

int encode(const char* ppm_path, const char* png_path) {
  const std::string ppm = read_file(ppm_path);
  unsigned width = 0, height = 0, maxval = 0;
  int header = 0;
  // %n stores the characters read so far and is not counted in the result, hence 3. For "P6\n4000
  // 3000\n255\n" header is 16; one whitespace byte follows, so pixels start at byte 17.
  // size_t{width} keeps the product from being computed in unsigned.
  if (std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &width, &height, &maxval, &header) != 3 ||
      maxval != 255 || ppm.size() < header + 1 + size_t{width} * height * 3) {
    return 1;
  }
  const Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  // The calls run left to right and stop at the first failure. The buffer option has to be set
  // before encoding, and the finalize flag completes the PNG with its end chunk.
  if (!ctx || spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
      spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_encode_image(ctx.get(), ppm.data() + header + 1, size_t{width} * height * 3,
                        SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
    return 1;
  }
  size_t size = 0;
  int error = 0;
  // This call hands the buffer over to the caller, who must release it with free(), not delete.
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &error),
                                                  &std::free);
  if (!png || error) return 1;
  std::ofstream out(png_path, std::ios::binary);
  out.write(static_cast<const char*>(png.get()), static_cast<std::streamsize>(size));
  return out.good() ? 0 : 1;
}

}  // namespace

// Exit status 0 means success, 1 a failed decode or encode, 2 a wrong command line. Checking argc
// first keeps argv[1] from being read when it is absent.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "encode") == 0) return encode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: png_yardstick decode <in.png> | encode <in.ppm> <out.png>\n");
  return 2;
}
