// SPDX-License-Identifier: Apache-2.0
// Faults from outside, as whole processes: damaged and lying images, stream
// input that is not base64, containers cut short, outputs that cannot be
// written. Every run must end in one "Exception: " message and status 1, or
// succeed; no run may crash, exhaust memory or damage a file on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_fixtures.h"
#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::expect_failure;
using testing::image_fixture;
using testing::kVerifyFailure;
using testing::ProcessResult;
using testing::read_file;
using testing::run_tessaret;
using testing::TempDir;
using testing::write_file;

using testing::kKey;
const char kNotLoaded[] = "No file loaded.";
const char kNotBase64[] =
    "Input to encrypt is not base64 text (A-Z, a-z, 0-9, + and /, with = only at the end).";

// A harvest that needs few pixels, so that small images derive a key.
std::vector<std::string> harvest_args(const std::string& image) {
  return {"-p", "12345678", "-m", "simplepix", "-o", "1", image};
}

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space and cannot start under
// an address-space limit; its allocator limit stands in for one of 4 GiB.
const std::string kMemoryLimit =
    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:"
    "max_allocation_size_mb=4096\" ";
#else
const std::string kMemoryLimit = "ulimit -v 4194304 && ";
#endif

// Runs the program with at most 4 GiB of address space.
ProcessResult run_with_memory_limit(const std::vector<std::string>& args) {
  TempDir io;
  std::string command = kMemoryLimit + "exec " + quoted(TESSARET_BINARY);
  for (const auto& arg : args) command += " " + quoted(arg);
  command += " </dev/null >" + quoted(io.file("out")) + " 2>" + quoted(io.file("err"));
  const int raw = std::system(command.c_str());
  ProcessResult r;
  r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(io.file("out"));
  r.err = read_file(io.file("err"));
  return r;
}

// ---- Images ----

std::string big_endian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return big_endian32(static_cast<uint32_t>(data.size())) + body + big_endian32(crc);
}

// A well-formed PNG header declaring `width` x `height` RGB pixels, followed
// by one small compressed block of zero bytes.
std::string png_declaring(uint32_t width, uint32_t height) {
  const std::string zeros(1000, '\0');
  std::string packed(compressBound(zeros.size()), '\0');
  uLongf packed_size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  packed.resize(packed_size);
  const std::string header = big_endian32(width) + big_endian32(height) + "\x08\x02\0\0\0"s;
  return "\x89PNG\r\n\x1a\n"s + png_chunk("IHDR", header) + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

// `jpeg` with its frame header declaring `side` x `side` pixels, cut 40 bytes
// into its first scan.
std::string jpeg_declaring(const std::string& jpeg, uint16_t side) {
  std::string lying = jpeg;
  const size_t at = testing::frame_header(lying);  // length(2), precision(1), height, width
  for (size_t field : {at + 3, at + 5}) {
    lying[field] = static_cast<char>(side >> 8);
    lying[field + 1] = static_cast<char>(side & 0xFF);
  }
  return lying.substr(0, lying.find("\xff\xda") + 40);
}

TEST(ImageFaults, EmptyAndTruncatedFiles) {
  TempDir dir;
  std::string rgb;
  for (int i = 0; i < 48 * 48 * 3; ++i) rgb.push_back(static_cast<char>(i * 31));
  testing::write_ppm(dir.file("whole.ppm"), 48, 48, rgb);
  const std::string ppm = read_file(dir.file("whole.ppm"));
  const std::string png = read_file(image_fixture("rgb8.png"));
  const std::string jpeg = read_file(image_fixture("baseline_420.jpg"));
  struct Case {
    std::string name;
    std::string bytes;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"whole.ppm", ppm, true},
      {"empty.ppm", "", false},
      {"header_only.ppm", ppm.substr(0, 10), false},
      {"raster_short.ppm", ppm.substr(0, ppm.size() - 1), false},
      {"whole.png", png, true},
      {"empty.png", "", false},
      {"signature_only.png", png.substr(0, 10), false},
      {"half.png", png.substr(0, png.size() / 2), false},
      {"whole.jpg", jpeg, true},
      {"empty.jpg", "", false},
      {"no_frame.jpg", jpeg.substr(0, 10), false},
      // Scan data that stops early decodes as if the image ended there.
      {"half.jpg", jpeg.substr(0, jpeg.size() / 2), true},
  };
  for (const auto& c : cases) {
    write_file(dir.file(c.name), c.bytes);
    const auto r = run_tessaret(harvest_args(dir.file(c.name)));
    if (c.loads) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.out.size(), 65u) << c.name;  // one key: 64 hex digits and a line end
    } else {
      expect_failure(r, kNotLoaded, c.name);
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
}

// A few bytes that declare a huge image must fail at once, before the raster
// is allocated, well inside 4 GiB.
TEST(ImageFaults, HugeDeclaredSizeWithLittleDataFailsUnderFourGiB) {
  TempDir dir;
  const std::string baseline = read_file(image_fixture("baseline_420.jpg"));
  const std::string progressive = read_file(image_fixture("progressive_420.jpg"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"huge.ppm", "P6\n100000 100000\n255\n" + std::string(100, '\x7f')},
      {"huge.png", png_declaring(100000, 100000)},
      {"wide.png", png_declaring(0x7fffffff, 1)},
      {"huge_baseline.jpg", jpeg_declaring(baseline, 32768)},
      {"huge_progressive.jpg", jpeg_declaring(progressive, 32768)},
  };
  for (const auto& [name, bytes] : cases) {
    write_file(dir.file(name), bytes);
    const auto r = run_with_memory_limit(harvest_args(dir.file(name)));
    expect_failure(r, kNotLoaded, name);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// An image whose pixels do not fit the memory the process may use fails with
// one message whatever its format, naming it and what it needed, never as
// a damaged image. The files hold all they declare (as holes in sparse files
// where they can), so only memory stops them.
TEST(ImageFaults, NoMemoryForThePixelsIsSaidAsSuch) {
  TempDir dir;
  constexpr uint32_t kSide = 20000;  // 1.2 GB of pixels under a 1 GiB limit
  const std::string ppm = dir.file("big.ppm");
  write_file(ppm, "P6\n20000 20000\n255\n");
  std::filesystem::resize_file(ppm, std::filesystem::file_size(ppm) + uint64_t{3} * kSide * kSide);
  // Past IEND, bytes that make the file as large as such an image can be.
  const std::string png = dir.file("big.png");
  write_file(png, png_declaring(kSide, kSide));
  std::filesystem::resize_file(png, std::filesystem::file_size(png) + (1 << 20));
  const std::string jpg = dir.file("big.jpg");
  write_file(jpg, jpeg_declaring(read_file(image_fixture("progressive_420.jpg")), kSide));
  std::filesystem::resize_file(jpg, std::filesystem::file_size(jpg) + (8 << 20));
  for (const std::string& image : {ppm, png, jpg}) {
    SCOPED_TRACE(image);
    TempDir io;
    const int status = testing::run_shell("ulimit -v 1048576 && exec " + quoted(TESSARET_BINARY) +
                                          " -p 12345678 -m simplepix -o 1 " + quoted(image) +
                                          " </dev/null >/dev/null 2>" + quoted(io.file("err")));
    const std::string err = read_file(io.file("err"));
    EXPECT_EQ(status, 1);
    const std::string expected = "Exception: Not enough memory to read " + image + ": it needs ";
    EXPECT_EQ(testing::exception_line(err).substr(0, expected.size()), expected) << err;
    EXPECT_TRUE(testing::exception_line(err).ends_with(" bytes.")) << err;
    EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
  }
}

// Two images that fit together, but not while both are being read: the run
// loads them, every time, whichever reader starts first.
TEST(ImageFaults, ImagesThatFitOnlyOneByOneStillLoad) {
  TempDir dir;
  std::vector<std::string> args = {"-p", "12345678", "-m", "simplepix", "-o", "1"};
  for (const std::string name : {"a.ppm", "b.ppm"}) {
    const std::string path = dir.file(name);
    write_file(path, "P6\n10000 10000\n255\n" + name);  // 300 MB of pixels each
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + uint64_t{300'000'000});
    args.push_back(path);
  }
  std::string command = "ulimit -v 1048576 && exec " + quoted(TESSARET_BINARY);
  for (const auto& arg : args) command += " " + quoted(arg);
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(testing::run_shell(command + " </dev/null >/dev/null 2>/dev/null"), 0) << run;
  }
}
#endif

TEST(ImageFaults, MalformedExifFailsTheLoad) {
  TempDir dir;
  const std::string jpeg = read_file(image_fixture("baseline_444.jpg"));
  auto with_exif = [](auto change) {
    testing::Exif e;
    e.entries = {testing::IfdEntry{.value = 6}};
    change(e);
    return testing::app1(testing::exif_payload(e));
  };
  struct Case {
    std::string name;
    std::string segment;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"orientation_6.jpg", with_exif([](testing::Exif&) {}), true},
      {"xmp.jpg", testing::app1("http://ns.adobe.com/xap/1.0/\0<x/>"s), true},
      {"bad_mark.jpg", with_exif([](testing::Exif& e) { e.mark = 0x4D49; }), false},
      {"bad_magic.jpg", with_exif([](testing::Exif& e) { e.magic = 43; }), false},
      {"ifd_too_low.jpg", with_exif([](testing::Exif& e) { e.first_ifd = 7; }), false},
      {"ifd_past_end.jpg", testing::app1("Exif\0\0MM\0\x2a\0\0\x0f\xa0\0\x01\x01\x12"s), false},
      {"entries_past_end.jpg", with_exif([](testing::Exif& e) {
         e.entries = {testing::IfdEntry{.tag = 0x0110}};
         e.entry_count = 500;
       }),
       false},
      {"segment_too_short.jpg", testing::app1("Exif"), false},
  };
  for (const auto& c : cases) {
    write_file(dir.file(c.name), testing::insert_after_start(jpeg, c.segment));
    const auto r = run_tessaret(harvest_args(dir.file(c.name)));
    if (c.loads) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    } else {
      expect_failure(r, kNotLoaded, c.name);
    }
  }
}

// ---- Crypt input ----

struct Choice {
  std::string word;  // value of -c
  size_t iv_text;    // characters of IV text
};
const std::vector<Choice> kChoices = {{"a", 32}, {"x", 48}, {"ax", 48}};

ProcessResult crypt(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"-k", kKey});
  return run_tessaret(args, input);
}

TEST(CryptFaults, StreamInputThatIsNotBase64) {
  struct Case {
    std::string operation;
    std::string input;
    std::string err;
  };
  const std::string iv(32, 'a');
  const std::vector<Case> cases = {
      {"-e", "abc", "Input data size is not a multiple of 4"},
      {"-e", "Zm9v\rZm9v\n", kNotBase64},
      {"-e", "\x80\xff\0\n", kNotBase64},
      {"-e", "Zm9v Zm9v\n", kNotBase64},
      {"-e", "Zg==Zg==\n", kNotBase64},
      {"-e", "Zm9v\nZg=\nA=\n", kNotBase64},
      {"-e", "Zm9vZ===\n", kNotBase64},
      {"-d", std::string(32, 'z') + "\n" + std::string(64, 'A') + "\n",
       "No IV supplied or derivable."},
      {"-d", iv + "\n" + std::string(64, '!') + "\n", kVerifyFailure},
      {"-d", iv + "\nZm9\n", "Input data size is not a multiple of 4"},
      {"-d", iv.substr(1) + "\n", "string_view::substr"},
      {"-d", "", "string_view::substr"},
  };
  for (const auto& c : cases) {
    const auto r = crypt({c.operation, "-c", "a"}, c.input);
    expect_failure(r, c.err, c.operation + " " + c.input);
    EXPECT_EQ(r.out, "") << c.input;
  }
}

// Containers of every choice, in both forms, cut at every place that matters.
TEST(CryptFaults, ContainersCutShort) {
  TempDir dir;
  write_file(dir.file("plain"), "a plaintext of some forty bytes, give or take");
  for (const auto& choice : kChoices) {
    ASSERT_EQ(
        crypt({"-e", "-ff", "-c", choice.word, "-t", dir.file("plain"), "-u", dir.file("sealed")})
            .status,
        0);
    const std::string sealed = read_file(dir.file("sealed"));
    const size_t iv = choice.iv_text;
    const std::vector<std::pair<size_t, std::string>> file_cuts = {
        {0, "Attempting to decrypt invalid file!"},
        {32, "Attempting to decrypt invalid file!"},
        {33, iv == 32 ? "Encrypted data too short." : "No IV supplied or derivable."},
        {iv + 15, "Encrypted data too short."},
        {iv + 16, kVerifyFailure},
        {sealed.size() - 1, kVerifyFailure},
    };
    for (const auto& [length, err] : file_cuts) {
      write_file(dir.file("cut"), sealed.substr(0, length));
      const auto r = crypt({"-d", "-f1", "-c", choice.word, "-t", dir.file("cut")});
      expect_failure(r, err, choice.word + " file cut at " + std::to_string(length));
    }
    const auto stream = crypt({"-e", "-f1", "-c", choice.word, "-t", dir.file("plain")}).out;
    const size_t payload_end = stream.find('\n', iv + 1);
    const std::vector<std::pair<std::string, std::string>> stream_cuts = {
        {stream.substr(0, iv - 1), "string_view::substr"},
        {stream.substr(0, iv + 1), "Encrypted data too short."},
        {stream.substr(0, payload_end - 1), "Input data size is not a multiple of 4"},
        {stream.substr(0, payload_end - 4), kVerifyFailure},
    };
    for (const auto& [text, err] : stream_cuts) {
      const auto r = crypt({"-d", "-01", "-c", choice.word}, text);
      expect_failure(r, err, choice.word + " stream of " + std::to_string(text.size()));
      EXPECT_EQ(r.out, "");
    }
  }
}

// ---- Crypt output ----

TEST(CryptFaults, OutputThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("plain"), "secret");
  ASSERT_EQ(crypt({"-e", "-ff", "-t", dir.file("plain"), "-u", dir.file("sealed")}).status, 0);
  fs::create_directory(dir.file("folder"));
  const std::string missing = dir.file("missing/out");
  struct Case {
    std::string output;
    std::string err;
  };
  const std::vector<Case> cases = {
      {missing, "Unable to create " + missing + ": No such file or directory"},
      {dir.file("folder"), "Unable to create " + dir.file("folder") + ": Is a directory"},
      {"/dev/full", "Unable to write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    for (const auto& [operation, input] : {std::pair{"-e", "plain"}, {"-d", "sealed"}}) {
      const auto r = crypt({operation, "-ff", "-t", dir.file(input), "-u", c.output});
      expect_failure(r, c.err, std::string(operation) + " to " + c.output);
    }
  }
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// What a failed decryption finds on disk, it leaves byte for byte.
TEST(CryptFaults, FailedDecryptionLeavesAnExistingFileAlone) {
  TempDir dir;
  const std::string precious = "precious bytes\0\xff\n"s;
  write_file(dir.file("plain"), "secret");
  for (const auto& choice : kChoices) {
    ASSERT_EQ(
        crypt({"-e", "-ff", "-c", choice.word, "-t", dir.file("plain"), "-u", dir.file("sealed")})
            .status,
        0);
    std::string tampered = read_file(dir.file("sealed"));
    tampered.back() ^= 1;
    write_file(dir.file("tampered"), tampered);
    write_file(dir.file("existing"), precious);
    const auto from_file = crypt(
        {"-d", "-ff", "-c", choice.word, "-t", dir.file("tampered"), "-u", dir.file("existing")});
    expect_failure(from_file, kVerifyFailure, choice.word);
    const auto from_stream =
        crypt({"-d", "-0f", "-c", choice.word, "-u", dir.file("existing")},
              std::string(choice.iv_text, 'a') + "\nAAAAAAAAAAAAAAAAAAAAAAAA\n");
    expect_failure(from_stream, kVerifyFailure, choice.word);
    EXPECT_EQ(read_file(dir.file("existing")), precious) << choice.word;
  }
  // Nothing was left beside it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 4u);  // plain, sealed, tampered, existing
}

TEST(CryptFaults, EncryptingAFileOntoItself) {
  TempDir dir;
  const std::string original = "read whole before the file is replaced\n";
  for (const auto& choice : kChoices) {
    write_file(dir.file("notes"), original);
    const std::vector<std::string> in_place = {
        "-ff", "-c", choice.word, "-t", dir.file("notes"), "-u", dir.file("notes")};
    auto args = in_place;
    args.insert(args.begin(), "-e");
    ASSERT_EQ(crypt(args).status, 0) << choice.word;
    EXPECT_NE(read_file(dir.file("notes")), original);
    args.front() = "-d";
    ASSERT_EQ(crypt(args).status, 0) << choice.word;
    EXPECT_EQ(read_file(dir.file("notes")), original) << choice.word;
  }
}

}  // namespace
}  // namespace jorv
