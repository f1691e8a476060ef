// SPDX-License-Identifier: Apache-2.0
// Decryption into targets that cannot take plaintext back (standard output in
// every form, a FIFO), raw bytes through "-t -" and "-u -", and containers
// that tell how they are to be read: raw or text, AES-GCM, XChaCha20-Poly1305
// or the cascade, with no -crypto given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crypt/base64.h"
#include "crypt/container.h"
#include "crypt/encoding.h"
#include "image/image_fixtures.h"
#include "support/helpers.h"
#include "support/process.h"
#include "support/reference_ciphers.h"

namespace jorv {
namespace {

using testing::kKey;
using testing::read_file;
using testing::run_shell;
using testing::TempDir;
using testing::tessaret_command;
using testing::unhex;
using testing::write_file;

const std::string kMarker = "*** JoRV-EOD ***";
const std::vector<std::string> kChoices = {"a", "x", "ax"};

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  return bytes;
}

class Pipes : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }

  // `key_args` and `args` as one shell command, its status written to "status".
  std::string command(const std::vector<std::string>& args,
                      const std::vector<std::string>& key_args = {"-k", kKey}) const {
    std::vector<std::string> all = key_args;
    all.insert(all.end(), args.begin(), args.end());
    return tessaret_command(all);
  }

  int status() const { return std::atoi(read_file(file("status")).c_str()); }

  // The raw container of `plain` made in the file form.
  std::string seal(const std::string& plain, const std::string& choice,
                   const std::vector<std::string>& key_args = {"-k", kKey}) const {
    write_file(file("plain"), plain);
    const std::string sh =
        command({"-e", "-c", choice, "-t", file("plain"), "-u", file("sealed")}, key_args) +
        " 2>/dev/null";
    EXPECT_EQ(run_shell(sh), 0);
    return read_file(file("sealed"));
  }

  TempDir dir_;
};

// Where a decryption's result goes, and how to read back what arrived there.
struct Target {
  std::string name;
  // The shell command that runs `decrypt` into the target, with what reaches
  // the target in "got" and the status in "status".
  std::function<std::string(const std::string& decrypt)> shell;
  bool text = false;  // the result arrives as base64 lines
};

std::vector<Target> targets(const std::function<std::string(const std::string&)>& f) {
  const auto run = [f](const std::string& decrypt, const std::string& redirect) {
    return decrypt + " " + redirect + " 2>/dev/null; echo $? >" + f("status");
  };
  // Appended rather than prefixed: g++ 12 warns wrongly about "x" + string.
  const auto got = [f](std::string redirect) { return redirect += f("got"); };
  return {
      {"regular file", [=](const std::string& d) { return run(d + " -u " + f("got"), ""); }},
      {"/dev/stdout", [=](const std::string& d) { return run(d + " -u /dev/stdout", got(">")); }},
      {"/dev/fd/3", [=](const std::string& d) { return run(d + " -u /dev/fd/3", got("3>")); }},
      {"-u -", [=](const std::string& d) { return run(d + " -u -", got(">")); }},
      {"FIFO",
       [=](const std::string& d) {
         return "rm -f " + f("fifo") + "; mkfifo " + f("fifo") + "; timeout 20 cat " + f("fifo") +
                " >" + f("got") + " & " + run(d + " -u " + f("fifo"), "") + "; wait";
       }},
      {"text lines", [=](const std::string& d) { return run(d, got(">")); }, true},
  };
}

// Forged and cut containers of every choice, small and larger than the
// writer's 2 MiB pieces, give nothing at all to any target; good ones give
// the exact plaintext.
TEST_F(Pipes, OnlyVerifiedPlaintextReachesAnyTarget) {
  const auto f = [this](const std::string& name) { return file(name); };
  for (const size_t size : {size_t{19}, size_t{3'000'000}}) {
    const std::string plain = patterned(size);
    for (const std::string& choice : kChoices) {
      const std::string good = seal(plain, choice);
      std::string forged = good;
      forged[forged.size() / 2] ^= 0x01;
      const std::string cut = good.substr(0, good.size() - 20);
      for (const auto& [kind, container] :
           {std::pair<std::string, std::string>{"good", good}, {"forged", forged}, {"cut", cut}}) {
        for (const Target& target : targets(f)) {
          SCOPED_TRACE(target.name + ", " + kind + " -c " + choice + ", " + std::to_string(size));
          write_file(file("sealed"), container);
          write_file(file("got"), "");
          ASSERT_EQ(run_shell(target.shell(command({"-d", "-t", file("sealed")}))), 0);
          const std::string got = read_file(file("got"));
          if (kind != "good") {
            EXPECT_EQ(status(), 1);
            EXPECT_EQ(got.size(), 0u);
            continue;
          }
          EXPECT_EQ(status(), 0);
          EXPECT_EQ(got, target.text ? base64::Encode(plain) + "\n" + kMarker + "\n" : plain);
        }
      }
    }
  }
}

// Every mix of pipes and files, both ways, against the raw file form.
TEST_F(Pipes, RoundTripsThroughEveryPipeAndFileMix) {
  const std::string plain = patterned(2'500'000);
  write_file(file("plain"), plain);
  const std::string in = file("plain"), out = file("out"),
                    st = " 2>/dev/null; echo $? >" + file("status");
  for (const std::string& choice : kChoices) {
    SCOPED_TRACE(choice);
    const std::string overhead_of = choice == "a" ? "48" : choice == "x" ? "64" : "112";
    const std::vector<std::string> encryptions = {
        "cat " + in + " | " + command({"-e", "-c", choice, "-t", "-", "-u", "-"}) + " >" + out + st,
        command({"-e", "-c", choice, "-t", in, "-u", "-"}) + " >" + out + st,
        "cat " + in + " | " + command({"-e", "-c", choice, "-t", "-", "-u", out}) + st,
    };
    for (const std::string& sh : encryptions) {
      ASSERT_EQ(run_shell(sh), 0);
      EXPECT_EQ(status(), 0) << sh;
      const std::string container = read_file(out);
      EXPECT_EQ(container.size(), plain.size() + std::stoul(overhead_of)) << sh;
      write_file(file("sealed"), container);
      ASSERT_EQ(
          run_shell(command({"-d", "-c", choice, "-t", file("sealed"), "-u", file("opened")}) + st),
          0);
      EXPECT_EQ(read_file(file("opened")), plain) << sh;
    }
    const std::string sealed = seal(plain, choice);
    const std::vector<std::string> decryptions = {
        "cat " + file("sealed") + " | " + command({"-d", "-t", "-", "-u", "-"}) + " >" + out + st,
        command({"-d", "-t", file("sealed"), "-u", "-"}) + " >" + out + st,
        "cat " + file("sealed") + " | " + command({"-d", "-t", "-", "-u", out}) + st,
        // A raw container piped where base64 lines are expected is read raw.
        "cat " + file("sealed") + " | " + command({"-d", "-u", out}) + st,
    };
    for (const std::string& sh : decryptions) {
      write_file(out, "");
      ASSERT_EQ(run_shell(sh), 0);
      EXPECT_EQ(status(), 0) << sh;
      EXPECT_EQ(read_file(out), plain) << sh;
    }
  }
}

// A file named "-" stays reachable as "./-".
TEST_F(Pipes, FileNamedDashIsReachedAsDotSlashDash) {
  write_file(file("-"), "not standard input");
  const std::string cd = "cd " + testing::shell_quote(dir_.path().string()) + " && ";
  ASSERT_EQ(run_shell(cd + command({"-e", "-t", "./-", "-u", "./-.enc"}) + " 2>/dev/null"), 0);
  ASSERT_EQ(run_shell(cd + command({"-d", "-t", "./-.enc", "-u", "./-"}) + " 2>/dev/null"), 0);
  EXPECT_EQ(read_file(file("-")), "not standard input");
}

// Containers made by hand, so that the payload's first byte can be chosen.
class HandMade : public Pipes {
 protected:
  // A raw container of `choice` under `key` (and `outer` for the cascade's
  // outer layer) whose payload starts with a line feed. Its plaintext is
  // `plain` with the first byte changed to make it so, for -c a and x.
  static std::string payload_starting_with_line_feed(const std::string& choice,
                                                     std::vector<uint8_t> key,
                                                     std::vector<uint8_t> outer,
                                                     std::string& plain) {
    if (choice == "a") {
      const std::vector<uint8_t> iv(kGcmIvSize, 0x11);
      std::string sealed(plain.size() + kTagSize, '\0');
      gcm_seal(key, iv, std::string(plain.size(), '\0'), sealed.data());
      plain[0] = static_cast<char>(sealed[0] ^ '\n');  // the keystream's first byte
      gcm_seal(key, iv, plain, sealed.data());
      return to_hex_string(iv) + sealed;
    }
    // An outer IV whose keystream turns the first plaintext byte into '\n':
    // any byte for -c x, the inner IV text's first hex digit for the cascade.
    for (uint8_t seed = 0;; ++seed) {
      const std::vector<uint8_t> iv(kXChaChaIvSize, seed);
      std::string sealed(plain.size() + 2 * kGcmIvSize + 2 * kTagSize, '\0');
      xchacha_seal(outer, iv, std::string(sealed.size() - kTagSize, '\0'), sealed.data());
      const char wanted = static_cast<char>(sealed[0] ^ '\n');
      std::string inner = plain;
      if (choice == "x") inner[0] = plain[0] = wanted;
      if (choice == "ax") {
        const std::string digits = "0123456789abcdef";
        if (digits.find(wanted) == std::string::npos) continue;
        const std::vector<uint8_t> inner_iv(kGcmIvSize,
                                            static_cast<uint8_t>(digits.find(wanted) << 4));
        std::string gcm(plain.size() + kTagSize, '\0');
        gcm_seal(key, inner_iv, plain, gcm.data());
        inner = to_hex_string(inner_iv) + gcm;
      }
      sealed.resize(inner.size() + kTagSize);
      xchacha_seal(outer, iv, inner, sealed.data());
      return to_hex_string(iv) + sealed;
    }
  }
};

// Without -crypto the container decides, with a pool of one key (where x
// and the cascade's outer layer share the key) and with a pool of many; a
// text-form container saved to a file is read as text, and a raw one on
// standard input as raw, its payload starting with a line feed or not. A
// plaintext that starts as the cascade's inner IV text would is read as such
// too, and still opens as what it is.
TEST_F(HandMade, ContainerTellsHowToReadIt) {
  const std::string image = testing::image_fixture("baseline_420.jpg");
  const std::vector<std::string> pool_of_four = {"-p", "12345678", "-o", "4", image};
  const std::string plain = "PAY 100 EUR to the account on file";
  const std::string st = " 2>/dev/null; echo $? >" + file("status");
  for (const auto& key_args : {std::vector<std::string>{"-k", kKey}, pool_of_four}) {
    for (const std::string& choice : kChoices) {
      SCOPED_TRACE(key_args[1] + " -c " + choice);
      const std::string hex_first = "00112233445566778899aabbccddeeff, then " + plain;
      seal(hex_first, choice, key_args);
      write_file(file("opened"), "");
      ASSERT_EQ(
          run_shell(command({"-d", "-t", file("sealed"), "-u", file("opened")}, key_args) + st), 0);
      EXPECT_EQ(status(), 0) << "hex first";
      EXPECT_EQ(read_file(file("opened")), hex_first) << "hex first";
      const std::string raw = seal(plain, choice, key_args);
      ASSERT_EQ(run_shell(command({"-e", "-c", choice, "-t", file("plain")}, key_args) + " >" +
                          file("text") + st),
                0);
      for (const auto& [form, container] :
           {std::pair<std::string, std::string>{"raw", raw}, {"text", read_file(file("text"))}}) {
        write_file(file("sealed"), container);
        for (const std::string& input : {" -t " + file("sealed"), " <" + file("sealed")}) {
          write_file(file("opened"), "");
          ASSERT_EQ(run_shell(command({"-d", "-u", file("opened")}, key_args) + input + st), 0);
          EXPECT_EQ(status(), 0) << form << input;
          EXPECT_EQ(read_file(file("opened")), plain) << form << input;
        }
      }
    }
  }
  const auto key = unhex(kKey);
  for (const std::string& choice : kChoices) {
    SCOPED_TRACE("line feed, -c " + choice);
    std::string changed = plain;
    write_file(file("sealed"), payload_starting_with_line_feed(choice, key, key, changed));
    ASSERT_EQ(read_file(file("sealed"))[2 * (choice == "a" ? kGcmIvSize : kXChaChaIvSize)], '\n');
    for (const std::string& input : {" -t " + file("sealed"), " <" + file("sealed")}) {
      write_file(file("opened"), "");
      ASSERT_EQ(run_shell(command({"-d", "-u", file("opened")}) + input + st), 0);
      EXPECT_EQ(status(), 0) << input;
      EXPECT_EQ(read_file(file("opened")), changed) << input;
    }
  }
}

}  // namespace
}  // namespace jorv
