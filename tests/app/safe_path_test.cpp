// SPDX-License-Identifier: Apache-2.0
// The easy path as a whole process: no key on standard output beside a crypt
// result, no image overwritten, -text and -output doing what they say, and a
// hint line before the failures whose message alone cannot say enough.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::exception_line;
using testing::read_file;
using testing::run_tessaret;
using testing::TempDir;
using testing::write_file;

// The PIN that harvest() puts on the command line unless a case passes another. The wrong-PIN case
// changes just the last digit, to 12345679.
const std::string kPin = "12345678";
using testing::kKey;
// Ends what a run prints, both after encrypting and after decrypting, so it counts as one of the
// lines in out_lines.
const std::string kMarker = "*** JoRV-EOD ***";
// The same six bytes as notes.txt, in the form standard input and output carry by default. It has
// no line end, so whoever feeds it to a run must add one.
const std::string kPlainBase64 = "bm90ZXMK";  // "notes\n"

// Must match the program's text to the last character, since the check compares the whole hint
// line.
const std::string kDecryptHint =
    "Hint: decryption needs everything that made the key to match: the PIN; the same images with "
    "byte-identical pixels (a re-saved or edited photo is a different key), the first image in "
    "first place; and the same -mode, -aes, -pool, -key-index, -factor, -session-key and -work "
    "as when encrypting. A damaged or cut container fails the same way.";
// A wrong PIN, a wrong pool and a wrong given key all end in this one message; only the hint
// before it tells an image key from a given one.
const std::string kVerifyFailure = "HashVerificationFilter: message hash or MAC not valid";

// Every regular file under `dir` (links followed) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keyed by file name in a sorted map, so two snapshots compare equal whatever order the folder
  // is listed in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The check follows links, so link.ppm and hard.ppm are stored with the bytes of photo.ppm,
    // and a write through either name shows up. The folder album is left out, and nothing inside
    // it is looked at.
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// Counts line ends, not lines: text after the last '\n' adds nothing, and "a\nb" gives 1.
size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A folder holding two small images, a plaintext, a folder, files no image
// reader takes, and links to the first image.
class SafePath : public ::testing::Test {
 protected:
  // Runs anew for each test, so files written by one test are not there in the next. photo.ppm has
  // to be written before the hard link, which can only be made to an existing file.
  SafePath() {
    std::string rgb(64 * 64 * 3, '\0');
    // A fixed pattern, so the pixels are the same in every run. i * 131 alone would repeat every
    // 256 bytes; i / 7 breaks that period. For i = 7 the sum is 917 + 1 = 918, which the cast cuts
    // to the byte 150.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<char>(i * 131 + i / 7);
    testing::write_ppm(file("photo.ppm"), 64, 64, rgb);
    // The first image moved on by one pixel: substr(3) drops three bytes and "abc" puts three
    // back, so the length stays 64 * 64 * 3 = 12288 while the pixels differ from photo.ppm.
    testing::write_ppm(file("second.ppm"), 64, 64, rgb.substr(3) + "abc");
    write_file(file("notes.txt"), "notes\n");
    // The right suffix and the start of a PPM header, but no size and no pixels: the "damaged X
    // image" case needs a file that fails on its content, not on its name.
    write_file(file("broken.ppm"), "P6\n");
    // 16 * 16 = 256 pixels, the number that the hint for images too small for one key must state.
    testing::write_ppm(file("tiny.ppm"), 16, 16, rgb.substr(0, 16 * 16 * 3));
    fs::create_directory(file("album"));
    // The target is relative and is resolved from the link's own folder, so it finds photo.ppm
    // there.
    fs::create_symlink("photo.ppm", file("link.ppm"));
    // A second name for the same file, with no target to follow. Comparing path text or resolving
    // links would not show that it is the first image.
    fs::create_hard_link(file("photo.ppm"), file("hard.ppm"));
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  // A harvest of a few keys from the two images.
  std::vector<std::string> harvest(std::vector<std::string> more, const std::string& pin = kPin) {
    // photo.ppm is the first image and second.ppm the X image; swapping them would give a
    // different key. Pool 4 is well within the 128 keys these images allow.
    std::vector<std::string> args = {
        "-p", pin, file("photo.ppm"), file("second.ppm"), "-m", "simplepix", "-o", "4"};
    // The extra words go last so that a case can override the defaults: with "-o", "5" appended
    // after "-o", "4", the run uses 5, which the wrong-pool case depends on.
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  TempDir dir_;
};

// Encrypting to standard output prints the container alone, and that output
// decrypts as it stands.
TEST_F(SafePath, StreamEncryptionRoundTripsThroughAFile) {
  const auto sealed = run_tessaret(harvest({"-e"}), kPlainBase64 + "\n");
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  // Three lines is the container with its marker. A key printed beside it would make four, as in
  // the -stdout case of WholeRuns.
  ASSERT_EQ(line_count(sealed.out), 3u) << sealed.out;
  EXPECT_TRUE(sealed.out.ends_with(kMarker + "\n"));
  // The output goes back in unedited, marker line included, with the same PIN, images, mode and
  // pool, since any difference there would select another key.
  const auto opened = run_tessaret(harvest({"-d"}), sealed.out);
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, kPlainBase64 + "\n" + kMarker + "\n");
}

TEST_F(SafePath, WholeRuns) {
  // Input for the decrypting cases below. The line count is asserted first, because a failed run
  // here would make those cases fail for an unrelated reason.
  const std::string container = run_tessaret(harvest({"-e"}), kPlainBase64 + "\n").out;
  ASSERT_EQ(line_count(container), 3u);
  write_file(file("sealed.enc"), container);
  const std::string notes = file("notes.txt");
  // Sealed with harvest()'s pool of 4, so that a later case can try to open it with pool 5. It is
  // made before the loop and so belongs to the starting snapshot of every case.
  ASSERT_EQ(run_tessaret(harvest({"-e", "-t", notes, "-u", file("sealed.raw")})).status, 0);
  const std::string photo = file("photo.ppm");
  const std::string quoted_photo = "\"" + photo + "\"";
  struct Case {
    std::string what;
    std::vector<std::string> args;
    // The loop adds a final line end if the text is not empty and lacks one.
    std::string input;  // standard input
    int status;
    size_t out_lines;       // lines on standard output
    // Empty means that the folder must be byte for byte the same after the run.
    std::string written;    // the one file the run may create or change, if any
    std::string hint;       // the hint line, or empty for none
    std::string exception;  // the message of a failure
  };
  // Numbers in the hints follow from the fixture. Two 64 x 64 images hold 8192 pixels; half of
  // them, 4096, at 32 per key gives 128 keys, so pool 200 is refused. tiny.ppm offers 128 usable
  // pixels where lowxor takes 768, so not one key. Key lengths in the exceptions are in bytes: 96
  // bits are 12, and the 32 hex digits cut from kKey are 16. Each failing case expects nothing on
  // standard output.
  const std::vector<Case> cases = {
      {"a harvest alone prints the key", harvest({}), "", 0, 1, "", "", ""},
      {"encrypting to standard output prints no key", harvest({"-e"}), kPlainBase64, 0, 3, "", "",
       ""},
      {"-stdout puts the key back", harvest({"-e", "-s", "0:1h"}), kPlainBase64, 0, 4, "", "", ""},
      {"decrypting prints no key", harvest({"-d"}), container, 0, 2, "", "", ""},
      {"-text and -output choose both file sides",
       harvest({"-e", "-t", notes, "-u", file("notes.enc")}), "", 0, 0, "notes.enc", "", ""},
      {"-text alone reads a file and prints the container", harvest({"-e", "-t", notes}), "", 0, 3,
       "", "", ""},
      {"-output alone writes standard input's plaintext", harvest({"-e", "-u", file("notes.enc")}),
       kPlainBase64, 0, 0, "notes.enc", "", ""},
      {"writing over the input file itself", harvest({"-e", "-t", notes, "-u", notes}), "", 0, 0,
       "notes.txt", "", ""},
      {"output onto the first image", harvest({"-e", "-t", notes, "-u", photo}), "", 1, 0, "", "",
       "Output file is one of the images: " + photo},
      {"output onto an X image",
       harvest({"-d", "-ff", "-t", file("sealed.enc"), "-u", file("second.ppm")}), "", 1, 0, "", "",
       "Output file is one of the images: " + file("second.ppm")},
      {"output onto a symbolic link to an image",
       harvest({"-e", "-t", notes, "-u", file("link.ppm")}), "", 1, 0, "", "",
       "Output file is one of the images: " + file("link.ppm")},
      {"output onto a hard link to an image", harvest({"-e", "-t", notes, "-u", file("hard.ppm")}),
       "", 1, 0, "", "", "Output file is one of the images: " + file("hard.ppm")},
      {"output onto an image spelled another way",
       harvest({"-e", "-t", notes, "-u", file("album/../photo.ppm")}), "", 1, 0, "", "",
       "Output file is one of the images: " + file("album/../photo.ppm")},
      {"an io-config that reads standard input leaves -text unused",
       harvest({"-e", "-01", "-t", notes}), kPlainBase64, 1, 0, "", "",
       "-text " + notes + " is unused: io-config 01 reads standard input"},
      {"an io-config that writes nothing leaves -output unused",
       harvest({"-e", "-x", "f_", "-t", notes, "-u", file("notes.enc")}), "", 1, 0, "", "",
       "-output " + file("notes.enc") + " is unused: io-config f_ writes nothing"},
      {"an io-config that prints leaves -output unused",
       harvest({"-e", "-f1", "-t", notes, "-u", file("notes.enc")}), "", 1, 0, "", "",
       "-output " + file("notes.enc") + " is unused: io-config f1 writes standard output"},
      {"a file output without a name", harvest({"-e", "-ff", "-t", notes}), "", 1, 0, "", "",
       "No output file: give -output FILE"},
      {"a file input without a name",
       {"-k", kKey, "-d", "-ff", "-u", file("opened")},
       "",
       1,
       0,
       "",
       "",
       "No input file: give -text FILE"},
      {"decrypting with another PIN", harvest({"-d"}, "12345679"), container, 1, 0, "",
       kDecryptHint, kVerifyFailure},
      {"decrypting with another pool into a file",
       harvest({"-d", "-t", file("sealed.raw"), "-u", file("opened"), "-o", "5"}), "", 1, 0, "",
       kDecryptHint, kVerifyFailure},
      {"decrypting with a given key",
       {"-k", kKey, "-d"},
       container,
       1,
       0,
       "",
       "Hint: decryption needs the same key (-key) and -aes as when encrypting, and the container "
       "exactly as it was written.",
       kVerifyFailure},
      {"a pool the images cannot fill", harvest({"-o", "200"}), "", 1, 0, "",
       "Hint: the images hold 8192 pixels and mode simplepix takes 32 per 256-bit key, using at "
       "most half of them: the largest pool is 128 keys (-pool 128). A different -pool selects a "
       "different key: decrypt with the -pool used to encrypt.",
       "Need more pixels than available to satisfy entropy request!"},
      {"images too small for one key",
       {"-p", kPin, file("tiny.ppm"), "-o", "0"},
       "",
       1,
       0,
       "",
       "Hint: the images hold 256 pixels and mode lowxor takes 768 per 256-bit key, using at "
       "most half of them: not even one key; add images or give larger ones. A different -pool "
       "selects a different key: decrypt with the -pool used to encrypt.",
       "Need more pixels than available to satisfy entropy request!"},
      {"encrypting with 96-bit keys",
       {"-a", "96", "-p", kPin, photo, "-m", "simplepix", "-o", "4", "-e"},
       kPlainBase64,
       1,
       0,
       "",
       "Hint: 96-bit keys (-aes 96) can be harvested and shown but cannot encrypt or decrypt: use "
       "-aes 128, 192 or 256 (256 for -crypto x and ax).",
       "AES: 12 is not a valid key length"},
      {"XChaCha20-Poly1305 with 128-bit keys",
       {"-a", "128", "-k", kKey.substr(0, 32), "-c", "x", "-e"},
       kPlainBase64,
       1,
       0,
       "",
       "Hint: -crypto x and ax take 256-bit keys only: use -aes 256 (the default), or -crypto a "
       "for AES-GCM with 128- or 192-bit keys.",
       "XChaCha20: 16 is not a valid key length"},
      {"a folder as the image",
       {"-p", kPin, file("album"), "-e"},
       kPlainBase64,
       1,
       0,
       "",
       "Hint: \"" + file("album") + "\" is a folder: name an image file inside it.",
       "No file loaded."},
      {"an image of no known format",
       {"-p", kPin, notes, "-e"},
       kPlainBase64,
       1,
       0,
       "",
       "Hint: \"" + notes +
           "\" is of no known image format: images are read by their suffix, .jpg, .jpeg, .png "
           "or .ppm.",
       "No file loaded."},
      {"a damaged X image",
       {"-p", kPin, photo, file("broken.ppm")},
       "",
       1,
       0,
       "",
       "Hint: \"" + file("broken.ppm") +
           "\" could not be read as an image: it is damaged, empty, or not of the format its "
           "suffix names.",
       "Failure loading X file(s)."},
  };
  // The cases share one folder and run in order, so a file written by one is still there for the
  // next. The expectations do not stop the loop, and the trace names the case that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = snapshot(dir_.path());
    const auto r =
        run_tessaret(c.args, c.input.empty() || c.input.ends_with("\n") ? c.input : c.input + "\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(line_count(r.out), c.out_lines) << r.out;
    auto after = snapshot(dir_.path());
    if (!c.written.empty()) {
      // For a file that did not exist, before[...] yields an empty string, so a new file must also
      // have content. notes.enc is written by two cases, and the second must leave bytes other
      // than the first did.
      EXPECT_NE(after[c.written], before[c.written]);
      // With the permitted file taken out of both snapshots, the comparison below covers all the
      // others.
      after.erase(c.written);
      before.erase(c.written);
      // One case encrypts notes.txt onto itself; later cases need the plaintext back.
      write_file(file("notes.txt"), "notes\n");
    }
    // Holds for failed runs too: a refusal may not leave a new, cut or emptied file behind.
    EXPECT_EQ(after, before);
    if (c.status == 0) {
      EXPECT_EQ(r.err.find("Hint: "), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(exception_line(r.err), "Exception: " + c.exception);
    // The search runs from the end, so this is all that was printed before the last exception
    // message.
    const std::string before_exception = r.err.substr(0, r.err.rfind("Exception: "));
    if (c.hint.empty()) {
      EXPECT_EQ(before_exception.find("Hint: "), std::string::npos) << r.err;
    } else {
      // The hint must be the line directly before the exception; other output may come earlier.
      EXPECT_TRUE(before_exception.ends_with(c.hint + "\n")) << r.err;
    }
  }
}

}  // namespace
}  // namespace jorv
