// SPDX-License-Identifier: Apache-2.0
// Containers sealed and opened a piece at a time: pieces of any size give the
// bytes of the one-call passes, damage anywhere in a container of several
// pieces is found before any plaintext is shown, and a file that changes
// while it is read stops the run.
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "crypt/base64.h"
#include "crypt/container.h"
#include "crypt/crypt_streams.h"
#include "crypt/encoding.h"
#include "crypt/streamed_output.h"
#include "support/helpers.h"
#include "support/process.h"
#include "support/reference_ciphers.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::kVerifyFailure;
using testing::read_file;
using testing::run_tessaret;
using testing::TempDir;
using testing::unhex;
using testing::write_file;

using testing::kKey;
const std::string kOuterKey(64, '7');

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 11));
  return bytes;
}

// `plain` sealed `piece` bytes at a time.
std::string seal(const CipherChoice& choice, const std::string& plain, size_t piece) {
  ContainerSealer sealer(choice, unhex(kKey), unhex(kOuterKey));
  std::string out(plain.size() + ContainerSealer::kOverhead, '\0');
  size_t n = 0;
  for (size_t at = 0; at < plain.size(); at += piece) {
    n += sealer.update(std::string_view(plain).substr(at, piece), out.data() + n);
  }
  n += sealer.finish(out.data() + n);
  out.resize(n);
  return out;
}

// `container` opened `piece` bytes at a time, with its tags checked or, for
// bytes read a second time, not; throws as finish() does.
std::string open(const CipherChoice& choice, std::string_view container, size_t piece,
                 bool tags = true) {
  ContainerOpener opener(choice, unhex(kKey), unhex(kOuterKey), tags);
  std::string out(container.size(), '\0');
  size_t n = 0;
  for (size_t at = 0; at < container.size(); at += piece) {
    n += opener.update(container.substr(at, piece), out.data() + n);
  }
  opener.finish();
  out.resize(n);
  return out;
}

// The one-call passes, layer by layer.
std::string open_whole(const CipherChoice& choice, std::string_view container) {
  const auto key = unhex(choice.cascade ? kOuterKey : kKey);
  const size_t head = 2 * choice.iv_size;
  const auto iv = unhex(container.substr(0, head));
  std::string plain(container.size() - head - kTagSize, '\0');
  if (choice.outer == Cipher::aes_gcm) {
    gcm_open(key, iv, container.substr(head), plain.data());
  } else {
    xchacha_open(key, iv, container.substr(head), plain.data());
  }
  return choice.cascade ? open_whole(kCipherChoices[0], plain) : plain;
}

TEST(Streaming, PiecesOfAnySizeGiveTheOneCallBytes) {
  for (const auto& choice : kCipherChoices) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{70000}}) {
      const std::string plain = patterned(size);
      for (const size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{17}, size_t{4096}}) {
        SCOPED_TRACE(std::string(choice.word) + " " + std::to_string(size) + "/" +
                     std::to_string(piece));
        const std::string sealed = seal(choice, plain, piece);
        ASSERT_EQ(open_whole(choice, sealed), plain);
        EXPECT_EQ(open(choice, sealed, piece), plain);
        EXPECT_EQ(open(choice, sealed, piece + 16), plain);
      }
    }
  }
}

TEST(Streaming, OpenerReportsDamageOnlyAtTheEndOuterLayerFirst) {
  const std::string plain = patterned(1000);
  for (const auto& choice : kCipherChoices) {
    const std::string sealed = seal(choice, plain, 100);
    const size_t head = 2 * choice.iv_size;
    struct Case {
      std::string container;
      std::string message;
    };
    std::string bad_iv = sealed, first = sealed, last = sealed;
    bad_iv[0] = 'z';
    first[head] ^= 1;  // in the cascade: the inner IV text under the outer layer
    last.back() ^= 0x80;
    const std::vector<Case> cases = {
        {bad_iv, "No IV supplied or derivable."},
        {first, kVerifyFailure},
        {last, kVerifyFailure},
        {sealed.substr(0, head - 1), "No IV supplied or derivable."},
        {sealed.substr(0, head + 15), "Encrypted data too short."},
        {sealed.substr(0, sealed.size() - 1), kVerifyFailure},
    };
    for (const auto& c : cases) {
      try {
        open(choice, c.container, 33);
        ADD_FAILURE() << choice.word;
      } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), c.message) << choice.word;
      }
    }
  }
}

// Whole runs over a container of several pieces, damaged in its first or
// last piece: one message, no plaintext printed, an existing output kept.
TEST(Streaming, DamageInAnyPieceShowsNoPlaintext) {
  TempDir dir;
  const std::string plain = patterned(kCryptPiece + 5000);
  write_file(dir.file("plain"), plain);
  for (const auto& choice : kCipherChoices) {
    const std::vector<std::string> key = {"-k", kKey, "-c", std::string(choice.word)};
    auto args = key;
    args.insert(args.end(), {"-e", "-ff", "-t", dir.file("plain"), "-u", dir.file("sealed")});
    ASSERT_EQ(run_tessaret(args).status, 0);
    const std::string sealed = read_file(dir.file("sealed"));
    for (const size_t at : {2 * choice.iv_size + 10, sealed.size() - 20}) {
      std::string damaged = sealed;
      damaged[at] ^= 4;
      write_file(dir.file("damaged"), damaged);
      write_file(dir.file("existing"), "kept");
      const std::vector<std::vector<std::string>> runs = {
          {"-d", "-ff", "-t", dir.file("damaged"), "-u", dir.file("existing")},
          {"-d", "-f1", "-t", dir.file("damaged")},
      };
      for (auto run : runs) {
        run.insert(run.begin(), key.begin(), key.end());
        const auto r = run_tessaret(run);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(testing::exception_line(r.err), "Exception: " + kVerifyFailure);
        EXPECT_EQ(r.out, "") << choice.word << " at " << at;
      }
      EXPECT_EQ(read_file(dir.file("existing")), "kept");
    }
    // Undamaged, in lines both ways.
    args = key;
    args.insert(args.end(), {"-d", "-01"});
    auto lines = key;
    lines.insert(lines.end(), {"-e", "-f1", "-t", dir.file("plain")});
    const auto opened = run_tessaret(args, run_tessaret(lines).out);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, base64::Encode(plain) + "\n*** JoRV-EOD ***\n");
  }
}

// Opened a second time, without its tags, a container gives the same
// plaintext, across the keystream's block and counter boundaries.
TEST(Streaming, KeystreamAloneGivesTheVerifiedPlaintext) {
  for (const auto& choice : kCipherChoices) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{65}, size_t{300000}}) {
      SCOPED_TRACE(std::string(choice.word) + " " + std::to_string(size));
      const std::string plain = patterned(size);
      const std::string sealed = seal(choice, plain, 4096);
      for (const size_t piece : {size_t{13}, size_t{65536}}) {
        EXPECT_TRUE(open(choice, sealed, piece, false) == plain);
      }
    }
  }
}

// A file that grows or shrinks between opening and its end is refused.
TEST(Streaming, FileThatChangesWhileReadIsRefused) {
  TempDir dir;
  const std::string name = dir.file("input");
  for (const bool grow : {true, false}) {
    write_file(name, patterned(size_t{3} << 20));
    const auto source = open_crypt_input(CryptForm::file, name, kDefaultEodMarker);
    std::string piece(kCryptPiece, '\0');
    ASSERT_EQ(source->read(piece.data(), piece.size()), piece.size());
    if (grow) {
      std::ofstream(name, std::ios::app) << "more";
    } else {
      fs::resize_file(name, size_t{5} << 19);
    }
    try {
      while (source->read(piece.data(), piece.size()) > 0) {
      }
      ADD_FAILURE() << grow;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), "Unable to read " + name + ": the file changed while it was read");
    }
  }
}

}  // namespace
}  // namespace jorv
