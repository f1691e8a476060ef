// SPDX-License-Identifier: Apache-2.0
// Image input on a 12 MP photograph: JPEG decoding, the pixel digest, and
// whole loads (file read, decode, upright turn, digest) of JPEG and PPM.
//   tessaret_bench --benchmark_filter=Image
#include <benchmark/benchmark.h>
#include <cryptopp/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/tessaret.h"
#include "files/input_file.h"
#include "image/jpeg_decoder.h"
#include "support/jpeg_from_memory.h"

namespace jorv {
namespace {

// report_pixels() turns these two numbers into every rate below, and BM_ImageJpegDecode compares
// the decoded size with them, so they have to match what the sample tool writes.
constexpr int64_t kWidth = 4000, kHeight = 3000;  // the sample tool's default size
constexpr int64_t kPixels = kWidth * kHeight;

// The photograph and the files made from it, in a folder removed at exit.
class PhotoFiles {
 public:
  // The steps depend on each other: the folder must exist before the tool writes into it, and
  // `bytes` must hold the JPEG before write_upright_and_ppm() cuts it apart.
  PhotoFiles()
      : dir_(std::filesystem::temp_directory_path() /
             ("tessaret-image-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    // Single quotes keep a path with spaces one word for the shell.
    const std::string command = std::string("'") + TESSARET_SAMPLE_TOOL + "' '" + jpeg() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sample tool failed");
    bytes = string_from_file(jpeg());
    write_upright_and_ppm();
  }
  ~PhotoFiles() { std::filesystem::remove_all(dir_); }

  std::string jpeg() const { return (dir_ / "photo.jpg").string(); }
  std::string sideways_jpeg() const { return (dir_ / "sideways.jpg").string(); }
  std::string ppm() const { return (dir_ / "photo.ppm").string(); }
  std::string bytes;

 private:
  // The same JPEG with EXIF orientation 6, and its pixels as a PPM.
  void write_upright_and_ppm() const {
    using namespace std::string_literals;
    // The `s` suffix keeps the embedded zeros; as a plain C string the text would end after
    // "Exif".
    const std::string exif = "Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"s;
    // The segment length counts its own two bytes but not the marker: 28 bytes of EXIF give 28 + 2
    // = 30, which fits the low byte, so the high byte is the fixed zero before it.
    const std::string app1 = "\xff\xe1\0"s + static_cast<char>(exif.size() + 2) + exif;
    // A JPEG must begin with its two-byte start marker, so the new segment goes in right after it.
    // The temporary stream closes at the end of the statement.
    std::ofstream(sideways_jpeg(), std::ios::binary)
        << bytes.substr(0, 2) << app1 << bytes.substr(2);
    Pixmap p;
    if (!p.from_jpg(jpeg())) throw std::runtime_error("photo does not decode");
    std::ofstream ppm_file(ppm(), std::ios::binary);
    ppm_file << "P6\n" << p.width() << " " << p.height() << "\n255\n";
    // size() counts pixels, hence the factor of 3 for bytes.
    ppm_file.write(reinterpret_cast<const char*>(p.data()),
                   static_cast<std::streamsize>(p.size() * 3));
  }

  std::filesystem::path dir_;
};

// The files are made on the first call and shared from then on. Callers reach this before their
// timing loop starts, so the sample tool's run is not measured.
const PhotoFiles& photo() {
  static const PhotoFiles files;
  return files;
}

// Call this after the loop, when state.iterations() is final. It assumes that one iteration
// handles the whole picture once.
void report_pixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * 3);
  // The library multiplies this by the iterations and divides by the time: 12 per iteration, 10
  // iterations in 0.5 s, gives 240 MP/s.
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kPixels) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ImageJpegDecode(benchmark::State& state) {
  // Decoding from memory leaves the file read out of the figure.
  const std::string& bytes = photo().bytes;
  for (auto _ : state) {
    int w, h, c, o;
    auto pixels = decompress_jpeg_image_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                    bytes.size(), &w, &h, &c, &o, kMaxTotalPixels);
    if (!pixels || w != kWidth || h != kHeight) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.get());
  }
  report_pixels(state);
}
BENCHMARK(BM_ImageJpegDecode)->Unit(benchmark::kMillisecond);

void BM_ImagePixelDigest(benchmark::State& state) {
  // The picture is decoded once, outside the loop, so only hashing its 36,000,000 bytes is timed.
  Pixmap p;
  if (!p.from_jpg(photo().jpeg())) state.SkipWithError("decode failed");
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  for (auto _ : state) {
    CryptoPP::SHA256().CalculateDigest(digest, p.data(), p.size() * 3);
    benchmark::DoNotOptimize(digest);
  }
  report_pixels(state);
}
BENCHMARK(BM_ImagePixelDigest)->Unit(benchmark::kMillisecond);

// Tessaret::load as the harvest calls it, on a file of the given kind.
void load_file(benchmark::State& state, const std::string& path) {
  const char* argv[] = {"-p", "123456", path.c_str()};
  for (auto _ : state) {
    // A new run object each time means that parsing its options and destroying it count towards
    // the load as well.
    Tessaret t(3, argv);
    if (!t.load(path, t.image, false)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(t.image.digest);
  }
  report_pixels(state);
}

void BM_ImageLoadJpeg(benchmark::State& state) { load_file(state, photo().jpeg()); }
BENCHMARK(BM_ImageLoadJpeg)->Unit(benchmark::kMillisecond);

// The file differs from the plain JPEG only in the inserted EXIF segment, so the gap to
// BM_ImageLoadJpeg is roughly the cost of the turn.
void BM_ImageLoadJpegUpright(benchmark::State& state) { load_file(state, photo().sideways_jpeg()); }
BENCHMARK(BM_ImageLoadJpegUpright)->Unit(benchmark::kMillisecond);

// PPM pixels are stored uncompressed, so this load has no JPEG decoding in it.
void BM_ImageLoadPpm(benchmark::State& state) { load_file(state, photo().ppm()); }
BENCHMARK(BM_ImageLoadPpm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorv
