// SPDX-License-Identifier: Apache-2.0
// Encryption and decryption as whole processes with a key given by -key:
// both forms, all three crypto choices, the container layouts, and failures.
#include <cryptopp/aes.h>
#include <cryptopp/chachapoly.h>
#include <cryptopp/gcm.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypt/base64.h"
#include "crypt/encoding.h"
#include "support/helpers.h"
#include "support/process.h"
#include "support/reference_ciphers.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::kVerifyFailure;
using testing::lines;
using testing::matches;
using testing::ProcessResult;
using testing::read_file;
using testing::run_tessaret;
using testing::TempDir;
using testing::unhex;
using testing::write_file;

using testing::kKey;
const std::string kMarker = "*** JoRV-EOD ***";
const char kNotBase64[] =
    "Input to encrypt is not base64 text (A-Z, a-z, 0-9, + and /, with = only at the end).";

struct Choice {
  std::string word;  // value of -c
  size_t iv_text;    // characters of IV text
  size_t overhead;   // container bytes beyond the plaintext
};
const std::vector<Choice> kChoices = {{"a", 32, 48}, {"x", 48, 64}, {"ax", 48, 112}};

std::string binary_plaintext() {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 256));
  return bytes;
}

bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class CryptRun : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Runs with the test key (unless `args` starts with its own -aes or -k).
  ProcessResult run(std::vector<std::string> args, const std::string& input = "") const {
    if (args.empty() || (args[0] != "-a" && args[0] != "-k")) {
      args.insert(args.begin(), {"-k", kKey});
    }
    return run_tessaret(args, input);
  }

  // The raw container of `plaintext` made in the file form.
  std::string encrypt(const std::string& plaintext, const std::string& choice) const {
    write_file(file("plain"), plaintext);
    const auto r = run({"-e", "-ff", "-c", choice, "-t", file("plain"), "-u", file("sealed")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matches(r.err, "File encryption time=#ms\n")) << r.err;
    return read_file(file("sealed"));
  }

  // Decrypts `container` in the file form into "opened".
  ProcessResult decrypt(const std::string& container, const std::string& choice,
                        std::vector<std::string> extra = {}) const {
    write_file(file("sealed"), container);
    std::vector<std::string> args = {"-d", "-ff",          "-c", choice,
                                     "-t", file("sealed"), "-u", file("opened")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // Each choice's container of `plaintext` rebuilt from Crypto++'s one-call
  // passes, byte for byte.
  void expect_layouts(const std::string& plaintext);

  // A failure that printed nothing on standard output.
  void expect_failure(const ProcessResult& r, const std::string& message) const {
    testing::expect_failure(r, message);
    EXPECT_EQ(r.out, "");
  }

  TempDir dir_;
};

TEST_F(CryptRun, FileFormRoundTripsEveryChoice) {
  for (const auto& choice : kChoices) {
    for (const std::string& plaintext : {std::string(), std::string("x"), binary_plaintext()}) {
      const std::string container = encrypt(plaintext, choice.word);
      ASSERT_EQ(container.size(), plaintext.size() + choice.overhead) << choice.word;
      EXPECT_TRUE(is_lower_hex(container.substr(0, choice.iv_text)));
      const auto r = decrypt(container, choice.word);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(matches(r.err, "File decryption time=#ms\n")) << r.err;
      EXPECT_EQ(read_file(file("opened")), plaintext);
    }
  }
}

// The stream form is the same container: IV text line, base64 payload line,
// marker line. Its lines turned into raw bytes open in the file form.
TEST_F(CryptRun, StreamFormRoundTripsEveryChoice) {
  for (const auto& choice : kChoices) {
    for (const std::string& plaintext : {std::string(), binary_plaintext()}) {
      const auto sealed = run({"-e", "-01", "-c", choice.word}, base64::Encode(plaintext) + "\n");
      ASSERT_EQ(sealed.status, 0) << sealed.err;
      const auto out = lines(sealed.out);
      ASSERT_EQ(out.size(), 3u);
      EXPECT_EQ(out[0].size(), choice.iv_text);
      EXPECT_TRUE(is_lower_hex(out[0]));
      EXPECT_EQ(out[2], kMarker);
      const auto opened = run({"-d", "-01", "-c", choice.word}, sealed.out);
      ASSERT_EQ(opened.status, 0) << opened.err;
      EXPECT_EQ(opened.out, base64::Encode(plaintext) + "\n" + kMarker + "\n");
      ASSERT_EQ(decrypt(out[0] + base64::Decode(out[1]), choice.word).status, 0);
      EXPECT_EQ(read_file(file("opened")), plaintext);
    }
  }
}

// Containers rebuilt byte for byte from their IV text with the library's
// ciphers, called here independently of the program.
std::string gcm(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                const std::string& plaintext) {
  CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), 12);
  std::string sealed(plaintext.size() + 16, '\0');
  auto* out = reinterpret_cast<CryptoPP::byte*>(sealed.data());
  cipher.EncryptAndAuthenticate(out, out + plaintext.size(), 16, iv.data(), 12, nullptr, 0,
                                reinterpret_cast<const CryptoPP::byte*>(plaintext.data()),
                                plaintext.size());
  return sealed;
}

std::string xchacha(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                    const std::string& plaintext) {
  CryptoPP::XChaCha20Poly1305::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), 24);
  std::string sealed(plaintext.size() + 16, '\0');
  auto* out = reinterpret_cast<CryptoPP::byte*>(sealed.data());
  cipher.EncryptAndAuthenticate(out, out + plaintext.size(), 16, iv.data(), 24, nullptr, 0,
                                reinterpret_cast<const CryptoPP::byte*>(plaintext.data()),
                                plaintext.size());
  return sealed;
}

std::string xchacha_open(const std::vector<uint8_t>& key, const std::string& container) {
  const auto iv = unhex(container.substr(0, 48));
  CryptoPP::XChaCha20Poly1305::Decryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), 24);
  const std::string sealed = container.substr(48);
  std::string plain(sealed.size() - 16, '\0');
  const auto* in = reinterpret_cast<const CryptoPP::byte*>(sealed.data());
  EXPECT_TRUE(cipher.DecryptAndVerify(reinterpret_cast<CryptoPP::byte*>(plain.data()),
                                      in + plain.size(), 16, iv.data(), 24, nullptr, 0, in,
                                      plain.size()));
  return plain;
}

TEST_F(CryptRun, ContainerLayoutsByteForByte) {
  // The second plaintext is sealed and written in several pieces.
  std::string large(size_t{9} << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + (i >> 13));
  for (const std::string& plaintext :
       {std::string("The quick brown fox jumps over the lazy dog.\n"), large}) {
    expect_layouts(plaintext);
  }
}

void CryptRun::expect_layouts(const std::string& plaintext) {
  const auto key = unhex(kKey);
  const std::string aes = encrypt(plaintext, "a");
  const std::string aes_iv = aes.substr(0, 32);
  EXPECT_EQ(aes, aes_iv + gcm(key, unhex(aes_iv), plaintext));

  const std::string chacha = encrypt(plaintext, "x");
  const std::string chacha_iv = chacha.substr(0, 48);
  EXPECT_EQ(chacha, chacha_iv + xchacha(key, unhex(chacha_iv), plaintext));

  // Choice 3: the outer layer's plaintext is a whole choice-1 container; with
  // a single key both layers use it.
  const std::string cascade = encrypt(plaintext, "ax");
  const std::string inner = xchacha_open(key, cascade);
  ASSERT_EQ(inner.size(), plaintext.size() + 48);
  EXPECT_EQ(inner, inner.substr(0, 32) + gcm(key, unhex(inner.substr(0, 32)), plaintext));
  EXPECT_EQ(cascade, cascade.substr(0, 48) + xchacha(key, unhex(cascade.substr(0, 48)), inner));
  ASSERT_EQ(decrypt(inner, "a").status, 0);
  EXPECT_EQ(read_file(file("opened")), plaintext);
}

TEST_F(CryptRun, EveryEncryptionDrawsAFreshIv) {
  for (const auto& choice : kChoices) {
    const std::string first = encrypt("same", choice.word), second = encrypt("same", choice.word);
    EXPECT_NE(first.substr(0, choice.iv_text), second.substr(0, choice.iv_text));
    if (choice.word == "ax") {
      const auto key = unhex(kKey);
      EXPECT_NE(xchacha_open(key, first).substr(0, 32), xchacha_open(key, second).substr(0, 32));
    }
  }
}

// Which edits of a choice-1 container still open: the last 4 IV bytes never
// reach the cipher, and the IV text may be upper case.
TEST_F(CryptRun, TamperingIsDetected) {
  const std::string plaintext = "attack at dawn, bring snacks";
  const std::string container = encrypt(plaintext, "a");
  auto edit = [&](size_t at, const std::string& text) {
    std::string changed = container;
    changed.replace(at, text.size(), text);
    return changed;
  };
  auto flip = [&](size_t at) {
    std::string changed = container;
    changed[at] ^= 0x01;
    return changed;
  };
  auto other_hex = [&](size_t at) { return std::string(1, container[at] == '0' ? '1' : '0'); };
  std::string upper = container, unread = container;
  for (size_t i = 0; i < 32; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  for (size_t i = 24; i < 32; ++i) unread[i] = other_hex(i)[0];

  for (const std::string& opens : {unread, upper}) {
    ASSERT_EQ(decrypt(opens, "a").status, 0);
    EXPECT_EQ(read_file(file("opened")), plaintext);
  }
  const size_t end = container.size();
  for (size_t at : {size_t{0}, size_t{1}, size_t{12}, size_t{23}}) {
    expect_failure(decrypt(edit(at, other_hex(at)), "a"), kVerifyFailure);
  }
  for (size_t at : {size_t{32}, end / 2, end - 17, end - 16, end - 1}) {
    expect_failure(decrypt(flip(at), "a"), kVerifyFailure);
  }
  for (const std::string choice : {"x", "ax"}) {
    const std::string sealed = encrypt(plaintext, choice);
    std::string iv_changed = sealed, payload_changed = sealed;
    iv_changed[47] = iv_changed[47] == '0' ? '1' : '0';
    payload_changed[60] ^= 0x40;
    expect_failure(decrypt(iv_changed, choice), kVerifyFailure);
    expect_failure(decrypt(payload_changed, choice), kVerifyFailure);
  }
}

TEST_F(CryptRun, WrongKeyOrChoiceDoesNotOpen) {
  const std::string other_key(64, 'f');
  // Long enough for any IV text, and not hexadecimal.
  const std::string plaintext = "no hex here: this text is plain prose and nothing else at all";
  const std::string aes = encrypt(plaintext, "a"), chacha = encrypt(plaintext, "x"),
                    cascade = encrypt(plaintext, "ax");
  for (const auto& [container, choice] : {std::pair{aes, "a"}, {chacha, "x"}, {cascade, "ax"}}) {
    expect_failure(decrypt(container, choice, {"-k", other_key}), kVerifyFailure);
  }
  // A -crypto whose IV text the container cannot have is refused, naming
  // what fits.
  const std::string long_iv =
      "-crypto a does not fit this container: its IV text has 48 characters";
  expect_failure(decrypt(chacha, "a"), long_iv);
  expect_failure(decrypt(cascade, "a"), long_iv);
  for (const std::string choice : {"x", "ax"}) {
    const auto r = decrypt(aes, choice);
    expect_failure(
        r, "-crypto " + choice + " does not fit this container: its IV text has 32 characters");
    EXPECT_NE(
        r.err.find("Hint: a container with a 32-character IV text was sealed with -crypto a."),
        std::string::npos);
  }
  // The outer layer opens with the one key; what it holds is no container.
  expect_failure(decrypt(chacha, "ax"), "No IV supplied or derivable.");
  EXPECT_FALSE(fs::exists(file("opened")));
}

// An outer layer that verifies but holds too little for an inner container.
TEST_F(CryptRun, ShortInnerContainerIsRefused) {
  const auto key = unhex(kKey);
  const std::string iv_text(48, '5');
  const std::string inner = std::string(32, '0') + "15 bytes of tag";
  expect_failure(decrypt(iv_text + xchacha(key, unhex(iv_text), inner), "ax"),
                 "Encrypted data too short.");
  EXPECT_FALSE(fs::exists(file("opened")));
}

TEST_F(CryptRun, FailuresNameTheirCause) {
  const std::string iv_text(32, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input, or the file "in" for -f forms
    std::string message;
  };
  const std::string in = file("in"), out = file("out");
  const std::vector<Case> cases = {
      {{"-d", "-ff", "-t", in, "-u", out},
       std::string(32, 'a'),
       "Attempting to decrypt invalid file!"},
      {{"-d", "-ff", "-t", in, "-u", out}, std::string(33, 'a'), "Encrypted data too short."},
      {{"-d", "-ff", "-t", in, "-u", out}, std::string(47, 'a'), "Encrypted data too short."},
      // 48 hexadecimal characters are the IV text of -crypto x or ax, with no tag.
      {{"-d", "-ff", "-t", in, "-u", out}, std::string(48, 'a'), "Encrypted data too short."},
      {{"-d", "-ff", "-c", "a", "-t", in, "-u", out}, std::string(47, 'a') + "z", kVerifyFailure},
      {{"-d", "-ff", "-t", in, "-u", out},
       "zz" + std::string(46, 'a'),
       "No IV supplied or derivable."},
      {{"-d", "-ff", "-c", "x", "-t", in, "-u", out},
       std::string(63, 'a'),
       "Encrypted data too short."},
      // A given choice is tried even where the start is no IV text at all.
      {{"-d", "-ff", "-c", "ax", "-t", in, "-u", out},
       "zz" + std::string(100, 'a'),
       "No IV supplied or derivable."},
      {{"-d", "-ff", "-c", "ax", "-t", in, "-u", out},
       std::string(63, 'a'),
       "Encrypted data too short."},
      {{"-d", "-0f", "-u", out}, std::string(31, 'a'), "string_view::substr"},
      {{"-d", "-0f", "-u", out},
       std::string(31, 'a') + "\n" + kMarker + "\n",
       "string_view::substr"},
      {{"-d", "-0f", "-c", "x", "-u", out}, std::string(47, 'a'), "string_view::substr"},
      {{"-d", "-0f", "-u", out}, iv_text, "Encrypted data too short."},
      {{"-d", "-0f", "-u", out}, iv_text + "\nAAA\n", "Input data size is not a multiple of 4"},
      {{"-e", "-0f", "-u", out}, "Zm9\n", "Input data size is not a multiple of 4"},
      // A line that only looks like the marker is data, and not base64:
      // blanks end a line, but start none.
      {{"-e", "-0f", "-u", out}, "Zm9v\n" + kMarker + "x\n", kNotBase64},
      {{"-e", "-0f", "-u", out}, "Zm9v\n " + kMarker + "\n", kNotBase64},
      {{"-e", "-ff", "-u", out}, "", "No input file: give -text FILE"},
      {{"-e", "-ff", "-t", file("missing"), "-u", out},
       "",
       "Unable to open " + file("missing") + ": No such file or directory"},
      {{"-e", "-ff", "-t", in}, "plain", "No output file: give -output FILE"},
      {{"-e", "-ff", "-t", in, "-u", file("no/such/folder")},
       "plain",
       "Unable to create " + file("no/such/folder") + ": No such file or directory"},
      {{"-e", "-ff", "-t", in, "-u", out, "-o", "0"},
       "plain",
       "No key available for the crypt operation."},
      // A pool of 5 keys holding one: the cascade's outer key (1) is missing.
      {{"-e", "-ff", "-t", in, "-u", out, "-o", "5", "-c", "ax"},
       "plain",
       "Key index outside the key pool."},
      {{"-a", "128", "-k", kKey.substr(0, 32), "-e", "-ff", "-c", "x", "-t", in, "-u", out},
       "plain",
       "XChaCha20: 16 is not a valid key length"},
      {{"-a", "128", "-k", kKey.substr(0, 32), "-e", "-ff", "-c", "ax", "-t", in, "-u", out},
       "plain",
       "XChaCha20: 16 is not a valid key length"},
      {{"-a", "96", "-k", kKey.substr(0, 24), "-e", "-ff", "-c", "a", "-t", in, "-u", out},
       "plain",
       "AES: 12 is not a valid key length"},
      {{"-a", "96", "-k", kKey.substr(0, 24), "-e", "-ff", "-c", "x", "-t", in, "-u", out},
       "plain",
       "XChaCha20: 12 is not a valid key length"},
      {{"-a", "96", "-k", kKey.substr(0, 24), "-e", "-ff", "-c", "ax", "-t", in, "-u", out},
       "plain",
       "AES: 12 is not a valid key length"},
  };
  for (const auto& c : cases) {
    const bool file_input = c.args[1][1] == 'f' || c.args[0] == "-a";
    write_file(in, file_input ? c.input : "");
    const auto r = run(c.args, file_input ? "" : c.input);
    SCOPED_TRACE(c.message);
    expect_failure(r, c.message);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(CryptRun, AesWith128BitKeysWorksForChoiceOne) {
  const std::vector<std::string> key = {"-a", "128", "-k", kKey.substr(0, 32)};
  write_file(file("plain"), "short key");
  auto args = key;
  args.insert(args.end(), {"-e", "-ff", "-t", file("plain"), "-u", file("sealed")});
  ASSERT_EQ(run(args).status, 0);
  args = key;
  args.insert(args.end(), {"-d", "-ff", "-t", file("sealed"), "-u", file("opened")});
  ASSERT_EQ(run(args).status, 0);
  EXPECT_EQ(read_file(file("opened")), "short key");
}

TEST_F(CryptRun, StandardInputDropsMarkerLinesAnywhere) {
  // Two groups around a marker line join into 6 bytes; marker-only input is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9v\n" + kMarker + "\nYmFy", "foobar"},
      {kMarker + "\n" + kMarker + "\n", ""},
      {"", ""},
      {"Zm\n9v\n\nYmFy\n" + kMarker + "\nZm9v\n", "foobarfoo"},
  };
  for (const auto& [input, plaintext] : cases) {
    const auto sealed = run({"-e", "-0f", "-u", file("sealed")}, input);
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    ASSERT_EQ(run({"-d", "-ff", "-t", file("sealed"), "-u", file("opened")}).status, 0);
    EXPECT_EQ(read_file(file("opened")), plaintext);
  }
  // When decrypting, marker lines may also stand between the IV text and the payload.
  const std::string container = encrypt("between", "a");
  const std::string input = container.substr(0, 32) + "\n" + kMarker + "\n" +
                            base64::Encode(container.substr(32)) + "\n" + kMarker + "\n";
  const auto r = run({"-d", "-01"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, base64::Encode("between") + "\n" + kMarker + "\n");
}

TEST_F(CryptRun, CustomAndEmptyMarkers) {
  const auto sealed = run({"-e", "-x", "01:END"}, "Zm9v\nEND\n");
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const auto out = lines(sealed.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], "END");
  // The default marker is data under a custom one: it joins the payload.
  expect_failure(run({"-d", "-x", "01:END"}, sealed.out + kMarker + "\n"), kVerifyFailure);
  const auto opened = run({"-d", "-x", "01:"}, out[0] + "\n" + out[1] + "\n\n");
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, "Zm9v\n\n");
}

TEST_F(CryptRun, EmptyPlaintextOnStandardOutput) {
  const auto sealed = run({"-e", "-01"}, "");
  ASSERT_EQ(sealed.status, 0);
  const auto opened = run({"-d", "-01"}, sealed.out);
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, "\n" + kMarker + "\n");
}

TEST_F(CryptRun, NoOutputFormWritesNothing) {
  write_file(file("plain"), "plain");
  const auto sealed = run({"-e", "-f_", "-t", file("plain")});
  EXPECT_EQ(sealed.status, 0);
  EXPECT_TRUE(matches(sealed.err, "File encryption time=#ms\n")) << sealed.err;
  EXPECT_EQ(sealed.out, "");
  const auto opened = run({"-d", "-0_"}, lines(run({"-e"}, "").out)[0] + "\n");
  EXPECT_EQ(opened.status, 1);  // an IV text alone holds no tag
  EXPECT_EQ(run({"-d", "-f_", "-t", file("plain")}).status, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// A crypto choice other than a, x and ax is refused before anything is read
// (the input named here does not exist) or written.
TEST_F(CryptRun, UnknownChoiceIsRefusedBeforeAnything) {
  const std::string message = "Unknown crypto choice: -crypto takes a, x or ax.";
  const std::string missing = file("missing"), out = file("out");
  const std::vector<std::vector<std::string>> cases = {
      {"-e", "-ff", "-c", "xa", "-t", missing, "-u", out},
      {"-d", "-ff", "-c", "A", "-t", missing, "-u", out},
      {"-d", "-ff", "-c", "", "-t", missing, "-u", out},
      {"-e", "-01", "-c", "xa"},
      {"-d", "-01", "-c", "a x"},
  };
  for (const auto& args : cases) {
    write_file(out, "kept as it was");
    expect_failure(run(args, "Zm9v\n"), message);
    EXPECT_EQ(read_file(out), "kept as it was");
  }
}

TEST_F(CryptRun, OutputFilesAreReplacedWholeOrNotAtAll) {
  const std::string plaintext = binary_plaintext();
  const std::string container = encrypt(plaintext, "a");
  // A failed decryption leaves an existing output exactly as it was.
  write_file(file("opened"), "existing bytes");
  std::string damaged = container;
  damaged.back() ^= 1;
  expect_failure(decrypt(damaged, "a"), kVerifyFailure);
  EXPECT_EQ(read_file(file("opened")), "existing bytes");
  // A successful one replaces all of it.
  ASSERT_EQ(decrypt(container, "a").status, 0);
  EXPECT_EQ(read_file(file("opened")), plaintext);
  // A file encrypted and decrypted onto itself.
  write_file(file("self"), plaintext);
  ASSERT_EQ(run({"-e", "-ff", "-c", "ax", "-t", file("self"), "-u", file("self")}).status, 0);
  EXPECT_EQ(read_file(file("self")).size(), plaintext.size() + 112);
  ASSERT_EQ(run({"-d", "-ff", "-c", "ax", "-t", file("self"), "-u", file("self")}).status, 0);
  EXPECT_EQ(read_file(file("self")), plaintext);
  // Nothing but the files named above is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"opened", "plain", "sealed", "self"}));
}

TEST_F(CryptRun, FullDeviceReportsWriteFailure) {
  write_file(file("plain"), "plain");
  expect_failure(run({"-e", "-ff", "-t", file("plain"), "-u", "/dev/full"}),
                 "Unable to write /dev/full: No space left on device");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // Standard output on the full device: the result is lost, so the run fails.
  const std::string command = std::string("'") + TESSARET_BINARY + "' -k " + kKey +
                              " -e -01 </dev/null >/dev/full 2>" + file("err");
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(read_file(file("err")),
            "Exception: Unable to write standard output: No space left on device\n");
}

}  // namespace
}  // namespace jorv
