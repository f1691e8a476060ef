// SPDX-License-Identifier: Apache-2.0
// The argument walk and the option handlers, on the run object itself.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "crypt/encoding.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::TempDir;

// The words go in as they stand, with no program name before them, so argv[0] is already the first
// option or path. The pointers in argv point into the strings of `words`, which therefore have to
// live until the constructor returns. Whatever the constructor throws passes through to the
// caller.
std::unique_ptr<Tessaret> parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  return std::make_unique<Tessaret>(static_cast<int>(argv.size()), argv.data());
}

// The message of whatever parse() throws, or "" when it succeeds.
std::string parse_error(const std::vector<std::string>& words) {
  try {
    // Only the throw matters here, so the finished run object is dropped at once.
    parse(words);
  } catch (const std::exception& e) {
    // The text is copied into the returned string before the exception object goes away. Anything
    // not derived from std::exception would escape and fail the test.
    return e.what();
  }
  return "";
}

// Each test gets a fresh fixture, and so its own directory and files. One byte per file is enough,
// because the walk accepts a path that exists without needing a real image in it.
class CommandLine : public ::testing::Test {
 protected:
  CommandLine() {
    testing::write_file(image, "x");
    testing::write_file(second, "y");
  }
  // PIN 123456 and the image, followed by `more`.
  std::unique_ptr<Tessaret> with(std::vector<std::string> more) {
    // These three words already meet the minimum a walk needs, so a test can pass an empty list.
    // They come first, so `image` is the run's image and any further path becomes an X file, while
    // a second -p in `more` replaces this PIN.
    std::vector<std::string> words{"-p", "123456", image};
    words.insert(words.end(), more.begin(), more.end());
    return parse(words);
  }
  std::string with_error(std::vector<std::string> more) {
    std::vector<std::string> words{"-p", "123456", image};
    words.insert(words.end(), more.begin(), more.end());
    return parse_error(words);
  }
  // This has to stay declared before the two paths: members are initialised in declaration order,
  // and both initialisers call dir.file(). The constructor body, which writes the files, runs
  // after all three.
  TempDir dir;
  std::string image = dir.file("a.ppm");
  std::string second = dir.file("b.ppm");
};

TEST_F(CommandLine, DefaultsBeforeAnyOption) {
  const auto t = with({});
  EXPECT_EQ(t->factor, "0");
  EXPECT_FALSE(t->session_key.has_value());
  EXPECT_EQ(t->mode, Mode::none);
  EXPECT_EQ(t->mode_name, "");
  EXPECT_EQ(t->crypto_choice, CryptoChoice::aes_gcm);
  EXPECT_TRUE(t->key_pool.empty());
  EXPECT_EQ(t->io_config.code(), "01");
  EXPECT_EQ(t->eod_marker, "*** JoRV-EOD ***");
  EXPECT_EQ(t->key_bits, 256);
  EXPECT_EQ(t->pool_size, 1024);
  EXPECT_EQ(t->keys_available, 0);
  EXPECT_FALSE(t->do_encrypt);
  EXPECT_FALSE(t->do_decrypt);
  EXPECT_EQ(t->styles.stdout_style, "0:1h");
  // The count stays zero until a mode is set, since set_mode() is what fills it in.
  EXPECT_EQ(t->pixels_per_key, 0u);
  EXPECT_EQ(t->image_path, image);
  EXPECT_TRUE(t->x_paths.empty());
}

// Every setting an option can change, as one text.
std::string settings_of(const Tessaret& t) {
  // The bars keep neighbouring fields from running together, so two different runs cannot yield
  // one text by shifting characters between fields. A missing session key prints as 0, just like a
  // key of 0, and of the key pool only the size is shown; a case that relies on this text needs
  // values that differ in what is printed.
  std::ostringstream text;
  text << t.factor << '|' << t.key_bits << '|' << t.mode_name << '|'
       << std::string(t.pin.begin(), t.pin.end()) << '|' << t.session_key.value_or(0) << '|'
       << t.input_path << '|' << t.output_path << '|' << t.do_encrypt << t.do_decrypt << '|'
       << t.io_config.code() << '|' << t.eod_marker << '|' << t.key_pool.size() << '|'
       << t.pool_size << '|' << t.styles.stdout_style << '|' << cipher_choice(t.crypto_choice).word
       << '|' << t.key_index << '|' << t.quiet << '|' << t.work_level;
  return text.str();
}

// The table of option words, by what it does: the long and the short word of
// each option that has both set the same setting, away from its default, and
// so does each word written with two dashes.
TEST(CommandLineWalk, LongAndShortWordsOfEveryOptionAgree) {
  struct Case {
    std::string long_word, short_word;
    std::vector<std::string> value;
    std::vector<std::string> crypt_words = {};  // what a crypt option needs beside it
  };
  // Each value has to move its setting off the default, or the last check in the loop fails: 128
  // against 256 key bits, 2k (2048) against a pool of 1024, ax against plain a. A new option with
  // both a long and a short word belongs here, and in settings_of() if it sets a new field.
  const std::vector<Case> cases = {
      {"-factor", "-f", {"pepper"}},
      {"-aes", "-a", {"128"}},
      {"-mode", "-m", {"product"}},
      {"-pin", "-p", {"654321"}},
      {"-session-key", "-y", {"ff"}},
      {"-text", "-t", {"in"}, {"-e"}},
      {"-output", "-u", {"out"}, {"-e"}},
      {"-encrypt", "-e", {}},
      {"-decrypt", "-d", {}},
      {"-io-config", "-x", {"ff:END"}, {"-e", "-t", "in", "-u", "out"}},
      {"-key", "-k", {std::string(64, '0')}},
      {"-pool", "-o", {"2k"}},
      {"-stdout", "-s", {"1:2b"}},
      {"-crypto", "-c", {"ax"}},
      {"-key-index", "-n", {"7"}},
      {"-quiet", "-q", {}},
      {"-work", "-w", {"2"}},
  };
  // The option with its value three times over: a walk needs three words.
  const auto thrice = [](const std::string& word, const Case& c) {
    std::vector<std::string> words = c.crypt_words;
    for (int i = 0; i < 3; ++i) {
      words.push_back(word);
      words.insert(words.end(), c.value.begin(), c.value.end());
    }
    return words;
  };
  // The baseline goes through the same helper, so it too meets the three-word minimum without a
  // PIN or an image.
  const std::string defaults = settings_of(*parse(thrice("-u", {"", "", {""}})));
  for (const auto& c : cases) {
    const std::string by_long = settings_of(*parse(thrice(c.long_word, c)));
    EXPECT_EQ(settings_of(*parse(thrice(c.short_word, c))), by_long) << c.short_word;
    // One more dash in front turns -factor into --factor, and the next line turns -f into --f, so
    // each option is tried in four spellings against the one result.
    EXPECT_EQ(settings_of(*parse(thrice("-" + c.long_word, c))), by_long) << c.long_word;
    EXPECT_EQ(settings_of(*parse(thrice("-" + c.short_word, c))), by_long) << c.short_word;
    // Without this, an option that all four spellings silently ignored would still pass the
    // comparisons above.
    EXPECT_NE(by_long, defaults) << c.long_word;
  }
}

// The number of words is what fails here, not their meaning: -e alone and a PIN with no image are
// valid words, yet both get the same message.
TEST(CommandLineWalk, TooFewWordsFail) {
  for (const auto& words : std::vector<std::vector<std::string>>{{}, {"-e"}, {"-p", "123456"}}) {
    EXPECT_EQ(parse_error(words), "Missing PIN and/or image file!");
  }
}

// with_error() puts a valid PIN and image first, so the word count is met and the message can only
// come from the words listed. The word is quoted as typed, and a short word that lacks its value
// also gets its long form, as in "-n (-key-index)". One extra dash is accepted but two are not,
// and capitals are not folded.
TEST_F(CommandLine, BadSwitchesNameTheWord) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-P", "123456"}, "Bad switch: -P"},
      {{"-"}, "Bad switch: -"},
      {{"---"}, "Bad switch: ---"},
      {{"---pin", "1"}, "Bad switch: ---pin"},
      {{"--P", "123456"}, "Bad switch: --P"},
      {{"--aes"}, "Bad switch: --aes needs a value, and none follows it"},
      {{"-aes"}, "Bad switch: -aes needs a value, and none follows it"},
      {{"-x", "z"}, "Bad switch: -x"},
      {{"-io-config", "zz"}, "Bad switch: -io-config"},
      {{"-n"}, "Bad switch: -n (-key-index) needs a value, and none follows it"},
      {{"-factor"}, "Bad switch: -factor needs a value, and none follows it"},
      {{"-output"}, "Bad switch: -output needs a value, and none follows it"},
      {{"-s"}, "Bad switch: -s (-stdout) needs a value, and none follows it"},
      {{"-y"}, "Bad switch: -y (-session-key) needs a value, and none follows it"},
      {{"-o"}, "Bad switch: -o (-pool) needs a value, and none follows it"},
  };
  for (const auto& [more, message] : cases) EXPECT_EQ(with_error(more), message) << more[0];
}

TEST_F(CommandLine, PositionalWordsMustExist) {
  EXPECT_EQ(with_error({dir.file("missing.jpg")}), "File not found: " + dir.file("missing.jpg"));
  EXPECT_EQ(with_error({""}), "File not found: ");
  // A name the system cannot look up says why, in its own words.
  std::filesystem::create_symlink("loop.jpg", dir.file("loop.jpg"));
  // The link's relative target is resolved in its own directory, so it points at itself and the
  // lookup fails with an error other than "not found".
  EXPECT_EQ(with_error({dir.file("loop.jpg")}),
            "Unable to look up " + dir.file("loop.jpg") + ": Too many levels of symbolic links");
}

// The words are passed to parse() directly because with() would put `image` first. The walk skips
// lowxor and 123456 as option values, takes `second` as the image, and keeps the later paths in
// the order typed. A directory is accepted as an X path at this stage.
TEST_F(CommandLine, FirstExistingWordIsTheImageThenXFiles) {
  const auto t = parse({"-m", "lowxor", second, "-p", "123456", dir.path().string(), image});
  EXPECT_EQ(t->image_path, second);
  EXPECT_EQ(t->x_paths, (std::vector<std::string>{dir.path().string(), image}));
}

TEST_F(CommandLine, ValueWordIsTakenWhateverItLooksLike) {
  EXPECT_EQ(with({"-n", "-5"})->key_index, -5);
  EXPECT_EQ(with({"-f", "-e"})->factor, "-e");
  // The -e was used up as the factor's value and is not read a second time as a switch.
  EXPECT_FALSE(with({"-f", "-e"})->do_encrypt);
  EXPECT_EQ(with({"-f", ""})->factor, "");
}

// The PIN from with() is overridden by the later one, and the long and short words write to one
// setting, so -factor b replaces -f a.
TEST_F(CommandLine, LaterOptionsWin) {
  const auto t = with({"-p", "654321", "-f", "a", "-factor", "b", "-o", "3", "-pool", "4"});
  EXPECT_EQ(std::string(t->pin.c_str()), "654321");
  EXPECT_EQ(t->factor, "b");
  EXPECT_EQ(t->pool_size, 4);
}

TEST_F(CommandLine, DefaultKeyIndexComesFromThePinDigits) {
  // digits 0,2,3,0,5,0: d1 * 100 + d4 * 10 + d2 = 253
  EXPECT_EQ(parse({"-p", "023050", image})->key_index, 253);
  // A PIN of * has no digits to derive an index from, so the index keeps its unset value of -1.
  // The run without any PIN, below, ends the same way.
  EXPECT_EQ(parse({"-p", "*", image})->key_index, -1);
  EXPECT_EQ(parse({"-p", "023050", image, "-n", "7"})->key_index, 7);
  // An index of -1 counts as not given, so typing it still yields the index derived from the PIN.
  EXPECT_EQ(parse({"-p", "023050", image, "-n", "-1"})->key_index, 253);
  EXPECT_EQ(parse({"-e", "-e", image})->key_index, -1);
}

// Only the last six bytes count, each reduced to min(byte & 15, 9). In "A1:?zZ", A is 0x41 and
// gives 1, the character 1 is 0x31 and gives 1, and ':' (0x3A) gives 10, which is capped to 9, as
// are the remaining three.
TEST_F(CommandLine, PinDigitsAreLowFourBitsCappedAtNine) {
  // The last PIN writes its digits as hex escapes because a plain 0 straight after \xE9 would be
  // read as part of that escape.
  const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
      {"123456", {1, 2, 3, 4, 5, 6}},
      {"99123456", {1, 2, 3, 4, 5, 6}},
      {"A1:?zZ", {1, 1, 9, 9, 9, 9}},
      {"\xE9\x30\x31\x32\x33\x34", {9, 0, 1, 2, 3, 4}},
  };
  for (const auto& [pin, digits] : cases) {
    const auto t = parse({"-p", pin, image});
    EXPECT_EQ(t->pin_digits, digits) << pin;
    // The PIN itself is kept whole; the reduction affects the digits alone.
    EXPECT_EQ(std::string(t->pin.c_str()), pin);
  }
  // The single * is exempt from the six-character minimum that refuses the two PINs below.
  EXPECT_TRUE(parse({"-p", "*", image})->pin_digits.empty());
  EXPECT_EQ(parse_error({"-p", "12345", image}), "Pin not present or < 6 characters");
  EXPECT_EQ(parse_error({"-p", "", image}), "Pin not present or < 6 characters");
}

// Leading blanks and a plus sign are skipped and trailing text is dropped. A value with no number
// and a number too large for the 32-bit range fail with different exception types, so the type is
// checked rather than the message.
TEST_F(CommandLine, KeySizeTakesLeadingNumber) {
  EXPECT_EQ(with({"-aes", "128bits"})->key_bits, 128);
  EXPECT_EQ(with({"-a", " +96"})->key_bits, 96);
  EXPECT_THROW(with({"-a", "bits"}), std::invalid_argument);
  EXPECT_THROW(with({"-a", "99999999999"}), std::out_of_range);
}

// A k multiplies by 1024 once: 4k is 4 * 1024 = 4096, a bare k stands for 1024, and the second k
// of 2kk changes nothing. A sign without digits is refused.
TEST_F(CommandLine, PoolCounts) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"4k", 4096}, {"k", 1024}, {"0", 0}, {"12", 12}, {"+3", 3}, {"2kk", 2048},
  };
  for (const auto& [value, pool] : cases) EXPECT_EQ(with({"-o", value})->pool_size, pool) << value;
  EXPECT_THROW(with({"-pool", "-"}), std::invalid_argument);
}

// The order of the letters matters: ax selects the cascade, while xa is refused.
TEST_F(CommandLine, CryptoChoices) {
  const std::vector<std::pair<std::string, CryptoChoice>> cases = {
      {"a", CryptoChoice::aes_gcm}, {"x", CryptoChoice::xchacha}, {"ax", CryptoChoice::cascade}};
  for (const auto& [value, choice] : cases) EXPECT_EQ(with({"-c", value})->crypto_choice, choice);
  // Any other value is refused at once, whatever the run would do.
  for (const std::string value : {"xa", "", "A"}) {
    EXPECT_EQ(with_error({"-c", value}),
              "Bad switch: -c (-crypto) takes a, x, ax or age, not \"" + value + "\"");
  }
}

// Reading stops at the first character that is not part of the number, so 12abc gives 12, where
// -work would refuse such a value. The last row is the largest index that fits in 64 bits.
TEST_F(CommandLine, KeyIndexUsesCConversion) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"12abc", 12},
      {" -3", -3},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [value, index] : cases) EXPECT_EQ(with({"-n", value})->key_index, index);
}

// The 0x prefix is optional. Sixteen digits fill all 64 bits, and a seventeenth is out of range
// instead of being cut off.
TEST_F(CommandLine, SessionKeyIsHexadecimal) {
  EXPECT_EQ(with({"-y", "0x1F"})->session_key, 0x1Fu);
  EXPECT_EQ(with({"-session-key", "ffffffffffffffff"})->session_key, UINT64_MAX);
  EXPECT_THROW(with({"-y", "zz"}), std::invalid_argument);
  EXPECT_THROW(with({"-y", "1ffffffffffffffff"}), std::out_of_range);
}

// The count is worked out when -m is read, from the key size at that moment: -aes 128 before
// pixelxor gives 48, but after it the count stays at 96. The rows fit 3 pixels per key bit for
// lowxor (256 * 3 = 768), 3 per key byte for pixelxor (32 * 3 = 96), one per 24 bits rounded up
// for colorcode (256 / 24 gives 11), and one per key byte for simplepix, lowmerge and product.
TEST_F(CommandLine, ModesSetPixelsPerKey) {
  struct Case {
    std::vector<std::string> more;
    Mode mode;
    uint64_t pixels;
  };
  const std::vector<Case> cases = {
      {{"-m", "lowxor"}, Mode::lowxor, 768},
      {{"-m", "colorcode"}, Mode::colorcode, 11},
      {{"-m", "pixelxor"}, Mode::pixelxor, 96},
      {{"-m", "pixelxor", "-aes", "128"}, Mode::pixelxor, 96},
      {{"-aes", "128", "-m", "pixelxor"}, Mode::pixelxor, 48},
      {{"-a", "96", "-m", "pixelxor"}, Mode::pixelxor, 36},
      {{"-a", "192", "-m", "pixelxor"}, Mode::pixelxor, 72},
      {{"-a", "96", "-m", "colorcode"}, Mode::colorcode, 4},
      {{"-a", "192", "-m", "colorcode"}, Mode::colorcode, 8},
      {{"-a", "96", "-m", "simplepix"}, Mode::simplepix, 12},
      {{"-a", "128", "-m", "lowmerge"}, Mode::lowmerge, 16},
      {{"-a", "192", "-m", "product"}, Mode::product, 24},
      {{"-a", "96", "-m", "lowxor"}, Mode::lowxor, 288},
  };
  for (const auto& c : cases) {
    const auto t = with(c.more);
    EXPECT_EQ(t->mode, c.mode) << c.more[1];
    EXPECT_EQ(t->pixels_per_key, c.pixels) << c.more[1] << " " << c.more.back();
  }
  // The * is kept as a name only: no mode is selected for it.
  const auto survey = with({"-m", "*"});
  EXPECT_EQ(survey->mode, Mode::none);
  EXPECT_EQ(survey->mode_name, "*");
  EXPECT_EQ(with_error({"-m", "LowXor"}), "Unknown mode LowXor");
}

TEST_F(CommandLine, EmptyModeNameSelectsLowxor) {
  const auto t = with({});
  // Calling set_mode() on a finished run shows that it sets the name, the mode and the pixel count
  // together.
  t->set_mode("");
  EXPECT_EQ(t->mode_name, "lowxor");
  EXPECT_EQ(t->mode, Mode::lowxor);
  EXPECT_EQ(t->pixels_per_key, 768u);
}

// The marker is everything after the first colon, so 0f:a:b gives the marker a:b. A later code
// without a colon brings the standard marker back instead of keeping the earlier one. The code is
// also accepted as a switch of its own, such as -f1.
TEST_F(CommandLine, IoConfigCodesAndMarkers) {
  struct Case {
    std::vector<std::string> more;
    std::string code, marker;
  };
  const std::string standard = "*** JoRV-EOD ***";
  const std::vector<Case> cases = {
      {{"-x", "f1:END"}, "f1", "END"},
      {{"-x", "f1:"}, "f1", ""},
      {{"-x", "f1:END", "-x", "f1"}, "f1", standard},
      {{"-x", "f1:END", "-f1"}, "f1", standard},
      {{"-x", "0f:a:b"}, "0f", "a:b"},
      {{"-io-config", "ff:x y"}, "ff", "x y"},
      {{"-0f"}, "0f", standard},
      {{"-f_"}, "f_", standard},
      {{"-0_"}, "0_", standard},
      {{"-ff"}, "ff", standard},
      {{"-01"}, "01", standard},
      {{"--0f"}, "0f", standard},
      {{"--io-config", "f1:END"}, "f1", "END"},
  };
  for (const auto& c : cases) {
    // An io-config option goes with -e or -d, and a file side with its file.
    std::vector<std::string> words = c.more;
    // The -e and the files come after the io-config option and still satisfy it, so what it needs
    // beside it is judged once the walk is over, not when the option is read.
    words.push_back("-e");
    if (c.code[0] == 'f') words.insert(words.end(), {"-t", "in"});
    if (c.code[1] == 'f') words.insert(words.end(), {"-u", "out"});
    const auto t = with(words);
    EXPECT_EQ(t->io_config.code(), c.code) << c.more[1];
    EXPECT_EQ(t->eod_marker, c.marker) << c.more[1];
  }
}

// A code is one input character ("0" or "f") and one output character ("1",
// "_" or "f"); anything else is a typo that would read or write the wrong
// thing, so it is refused like any other bad value.
TEST_F(CommandLine, IoConfigRefusesUnknownCharacters) {
  // The part before the first colon must be exactly two characters, in the right order and in
  // lower case: ff1 and f1x are too long, a blank counts as a character, and a valid marker does
  // not rescue a bad code.
  for (const std::string value : {"zz", "::", "0z", "z_", "Ff", "fF", "F1", "0F", "f", "f:END",
                                  ":1", "0:a:b", "ff1", "f1x:END", " f1", "f 1"}) {
    EXPECT_EQ(with_error({"-x", value}), "Bad switch: -x") << value;
    EXPECT_EQ(with_error({"-io-config", value}), "Bad switch: -io-config") << value;
  }
}

// The walk keeps the text without interpreting it; process_style_option() turns it into a range
// later.
TEST_F(CommandLine, StdoutStyleIsStoredAsTyped) {
  EXPECT_EQ(with({"-s", "-1:2kb"})->styles.stdout_style, "-1:2kb");
  EXPECT_EQ(with({"-stdout", ""})->styles.stdout_style, "");
}

TEST_F(CommandLine, KeyOptionHoldsOneKey) {
  const std::string hex64(64, 'a');
  // No PIN or image is needed when the key itself is given. Two digits make one byte, so 64 digits
  // become 32 bytes of 0xAA, held as a pool of one key at index 0.
  const auto t = parse({"-e", "-key", hex64});
  EXPECT_EQ(t->key_pool.size(), 32u);
  EXPECT_EQ(t->key_pool[0], 0xAA);
  EXPECT_EQ(t->key_index, 0);
  EXPECT_EQ(t->pool_size, 1);
  EXPECT_EQ(t->keys_available, 1);
  EXPECT_EQ(parse({"-a", "128", "-k", std::string(32, '0')})->key_pool.size(), 16u);
  EXPECT_EQ(parse_error({"-a", "128", "-k", hex64}),
            "Bad switch: -k (-key) takes 32 hexadecimal digits for a 128-bit key (-aes before it "
            "sets another size); the key given is not 32 hexadecimal digits: it has 64 "
            "characters");
  // The length is checked when -k is read, against the size known then, so a later -a does not
  // bring the check up again.
  EXPECT_EQ(parse_error({"-k", hex64, "-a", "128"}), "");
  EXPECT_EQ(parse_error({"-e", "-key", hex64.substr(2)}),
            "Bad switch: -key takes 64 hexadecimal digits for a 256-bit key (-aes before it sets "
            "another size); the key given is not 64 hexadecimal digits: it has 62 characters");
  EXPECT_EQ(parse({"-k", hex64, "-n", "0"})->key_index, 0);
}

// A key is exactly its digits: a typo must not seal with a key nobody can
// type again.
TEST_F(CommandLine, KeyTextIsExactlyTwoDigitsPerByte) {
  const std::string hex64 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  std::string minus_ones;
  // This is the right length, 64 characters, and each pair would pass as a number in a lenient
  // conversion, so only a check of each character catches it.
  for (int i = 0; i < 32; ++i) minus_ones += "-1";
  const std::string refused =
      "Bad switch: -k (-key) takes 64 hexadecimal digits for a 256-bit key (-aes before it sets "
      "another size); the key given is not 64 hexadecimal digits: ";
  struct Case {
    std::string bits, key;
    std::string error;  // empty when the key is taken
  };
  // Characters are checked before length and counted from 1: the key with a trailing blank has 65
  // characters, yet the message names character 65 and not the length. In the 0x row the 0 is a
  // valid digit, so the x at position 2 is the one named.
  const std::vector<Case> cases = {
      {"256", hex64, ""},
      {"256", upper, ""},
      {"128", hex64.substr(0, 32), ""},
      {"256", hex64.substr(0, 63) + "g", refused + "its character 64 is not a hexadecimal digit"},
      {"256", minus_ones, refused + "its character 1 is not a hexadecimal digit"},
      {"256", "0x" + hex64.substr(2), refused + "its character 2 is not a hexadecimal digit"},
      {"256", hex64 + " ", refused + "its character 65 is not a hexadecimal digit"},
      {"256", hex64.substr(1), refused + "it has 63 characters"},
      {"256", hex64 + "0", refused + "it has 65 characters"},
      {"256", "", refused + "it has 0 characters"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> words = {"-e", "-a", c.bits, "-k", c.key};
    SCOPED_TRACE(c.key);
    EXPECT_EQ(parse_error(words), c.error);
    if (!c.error.empty()) continue;
    std::string lower = c.key;
    // to_hex_string() writes lower case, so the expected text is lowered for the upper-case row.
    // The cast matters because std::tolower is undefined for negative char values.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto t = parse(words);
    EXPECT_EQ(to_hex_string(t->key_pool.data(), t->key_pool.data() + t->key_pool.size()), lower);
  }
}

TEST_F(CommandLine, KeyOptionRefusesAnotherIndex) {
  const std::string hex64(64, '1');
  const std::string refused = "Key index must be 0 when a key is given with -key.";
  EXPECT_EQ(parse_error({"-k", hex64, "-n", "1"}), refused);
  // Here -k comes later and sets the index to 0 over the 3, so nothing is left to refuse.
  EXPECT_EQ(parse_error({"-n", "3", "-k", hex64, "-e"}), "");
  // The PIN 123456 would give the index 2 * 100 + 5 * 10 + 3 = 253, which would be refused. No
  // error shows that the 0 set by -k is not replaced by the PIN's default.
  EXPECT_EQ(parse_error({"-k", hex64, "-p", "123456"}), "");
}

TEST_F(CommandLine, WorkLevels) {
  EXPECT_EQ(with({})->work_level, 0);
  for (const int32_t level : {0, 1, 2, 3}) {
    EXPECT_EQ(with({"-work", std::to_string(level)})->work_level, level);
  }
  const std::string takes = " takes a level: 0, 1, 2 or 3";
  // The value must be exactly one of the four digits: 01 and 1x are refused, although -aes and -n
  // take a leading number.
  for (const std::string value : {"4", "-1", "1x", "01", "", "two"}) {
    EXPECT_EQ(with_error({"-w", value}), "Bad switch: -w" + takes) << value;
  }
  // A missing value gets the same message as a wrong one, unlike other options, which say that
  // none follows.
  EXPECT_EQ(with_error({"-work"}), "Bad switch: -work" + takes);
}

// A given key is used as it is: a work level cannot go with it, whichever
// comes first and however the key is given. The terminal is not asked.
TEST_F(CommandLine, WorkLevelRefusedWithAKey) {
  const std::string refused = "-work makes a key from a PIN and images: it cannot go with -key.";
  const std::string hex64(64, 'a');
  EXPECT_EQ(parse_error({"-k", hex64, "-w", "1", "-e"}), refused);
  EXPECT_EQ(parse_error({"-work", "3", "-key", hex64, "-e"}), refused);
  // The file holds a single byte, yet the error is the one about -work, so that conflict is
  // reported before any complaint about the file's content.
  EXPECT_EQ(parse_error({"-w", "2", "-key-file", image, "-d"}), refused);
  EXPECT_EQ(parse_error({"-w", "1", "-k", "-", "-e"}), refused);
  // Level 0 is the default, so typing it beside a key asks for nothing extra and is accepted.
  EXPECT_EQ(parse_error({"-w", "0", "-k", hex64, "-e"}), "");
}

}  // namespace
}  // namespace jorv
