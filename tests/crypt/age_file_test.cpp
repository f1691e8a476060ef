// SPDX-License-Identifier: Apache-2.0
// age files written and read by the engine: round trips at the sizes where
// chunks and batches meet, binary and armored, one and several recipients;
// the released prefix of a damaged file; the faults of a changed header;
// and Debian's age 1.1.1 reading what the engine writes and the other way.
#include "crypt/age_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "crypt/age_armor.h"
#include "crypt/age_identity.h"
#include "support/crypt_memory.h"
#include "support/helpers.h"

namespace jorv {
namespace {

using testing::MemorySink;
using testing::StringSource;

// A batch of the payload is 32 chunks: 2 MiB of plaintext.
constexpr size_t kBatch = 32 * kAgeChunk;

// A plaintext whose every 64 KiB differs, so that misplaced chunks show.
std::string plaintext(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 2654435761u >> 13);
  return text;
}

// Identities made from fixed secrets, with their recipients.
struct Keys {
  std::vector<AgeSecretKey> identities;
  std::vector<AgeRecipient> recipients;
};

Keys make_keys(size_t count) {
  Keys keys;
  for (size_t i = 0; i < count; ++i) {
    std::array<uint8_t, kAgeSecretBytes> secret{};
    secret.fill(static_cast<uint8_t>(i + 1));
    const AgeIdentity text = age_identity_of_secret(secret);
    keys.identities.push_back(parse_age_identity(
        std::string_view(text.identity.data(), text.identity.size()), "key " + std::to_string(i)));
    keys.recipients.push_back(parse_age_recipient(text.recipient));
  }
  return keys;
}

std::string encrypt(const std::string& plain, const std::vector<AgeRecipient>& recipients,
                    bool armor) {
  StringSource source(plain, 10000);
  MemorySink sink(false);
  age_encrypt(source, sink, recipients, armor);
  EXPECT_TRUE(sink.committed());
  return sink.seen();
}

// Decrypts `file`: the fault (nullopt on success), with what `sink` got.
std::optional<AgeFault> decrypt(const std::string& file, const std::vector<AgeSecretKey>& ids,
                                MemorySink& sink, AgeForm form = AgeForm::detect) {
  StringSource source(file, 9000);
  try {
    age_decrypt(source, sink, ids, form);
    return std::nullopt;
  } catch (const AgeFaultKind& fault) {
    return fault.age_fault();
  }
}

size_t chunks(size_t size) { return std::max<size_t>(1, (size + kAgeChunk - 1) / kAgeChunk); }

TEST(AgeFile, RoundTripsWhereChunksAndBatchesMeet) {
  const Keys keys = make_keys(3);
  for (const size_t size : {size_t{0}, size_t{1}, kAgeChunk - 1, kAgeChunk, kAgeChunk + 1,
                            2 * kAgeChunk, kBatch - 1, kBatch, kBatch + 1, 2 * kBatch + 12345}) {
    for (const bool armor : {false, true}) {
      const std::string plain = plaintext(size);
      const std::string file = encrypt(plain, keys.recipients, armor);
      if (!armor) {
        const size_t header = file.find("\n---") + 1 + 48;  // the MAC line is 48 bytes
        EXPECT_EQ(file.size(), header + 16 + size + 16 * chunks(size)) << size;
      }
      // Each identity opens it, tried after one that does not.
      for (size_t i = 0; i < keys.identities.size(); ++i) {
        const std::vector<AgeSecretKey> ids = {make_keys(4).identities[3], keys.identities[i]};
        MemorySink sink(i % 2 == 0);
        ASSERT_EQ(decrypt(file, ids, sink), std::nullopt) << size << " armor " << armor;
        EXPECT_TRUE(sink.committed());
        EXPECT_TRUE(sink.seen() == plain) << size << " armor " << armor;
      }
    }
  }
}

TEST(AgeFile, WritesTheFormsAgeReads) {
  const Keys keys = make_keys(2);
  const std::string binary = encrypt("hello", keys.recipients, false);
  EXPECT_TRUE(binary.starts_with("age-encryption.org/v1\n-> X25519 "));
  // One stanza a recipient; the random payload after the header may hold '>' too.
  const std::string header = binary.substr(0, binary.find("\n---"));
  EXPECT_EQ(std::count(header.begin(), header.end(), '>'), 2);
  const std::string armored = encrypt(plaintext(1000), keys.recipients, true);
  const std::vector<std::string> lines = testing::lines(armored);
  EXPECT_EQ(lines.front(), kAgeArmorBegin);
  EXPECT_EQ(lines.back(), kAgeArmorEnd);
  for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
  EXPECT_TRUE(armored.ends_with("-----\n"));
  EXPECT_TRUE(looks_like_age(binary.substr(0, 64)));
  EXPECT_TRUE(looks_like_age(" \r\n" + armored.substr(0, 61)));
  EXPECT_FALSE(looks_like_age("0123456789abcdef0123456789abcdef"));
  // Two files of the same plaintext share nothing: fresh file key and nonce.
  EXPECT_NE(encrypt("hello", keys.recipients, false).substr(binary.size() - 40),
            binary.substr(binary.size() - 40));
}

TEST(AgeFile, ExplicitFormsReadOnlyTheirOwn) {
  const Keys keys = make_keys(1);
  const std::string binary = encrypt("x", keys.recipients, false);
  const std::string armored = encrypt("x", keys.recipients, true);
  MemorySink a(true), b(true), c(true), d(true);
  EXPECT_EQ(decrypt(binary, keys.identities, a, AgeForm::binary), std::nullopt);
  EXPECT_EQ(decrypt(armored, keys.identities, b, AgeForm::armored), std::nullopt);
  EXPECT_EQ(decrypt(binary, keys.identities, c, AgeForm::armored), AgeFault::armor);
  EXPECT_EQ(decrypt(armored, keys.identities, d, AgeForm::binary), AgeFault::header);
}

// A damaged chunk anywhere in a file of 40 (two batches): a pipe gets every
// chunk before it and nothing after, a file target nothing at all.
TEST(AgeFile, ReleasesOnlyTheChunksBeforeADamagedOne) {
  const Keys keys = make_keys(1);
  const std::string plain = plaintext(40 * kAgeChunk - 100);
  const std::string file = encrypt(plain, keys.recipients, false);
  const size_t payload = file.size() - (plain.size() + 40 * 16);
  for (const size_t chunk :
       {size_t{0}, size_t{5}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{39}}) {
    std::string damaged = file;
    damaged[payload + chunk * kAgeSealedChunk + 100] ^= 1;
    MemorySink pipe(true), target(false);
    EXPECT_EQ(decrypt(damaged, keys.identities, pipe), AgeFault::payload) << chunk;
    EXPECT_EQ(decrypt(damaged, keys.identities, target), AgeFault::payload) << chunk;
    EXPECT_TRUE(pipe.seen() == plain.substr(0, chunk * kAgeChunk)) << chunk;
    EXPECT_FALSE(target.committed()) << chunk;
    EXPECT_EQ(target.seen(), "") << chunk;
  }
}

TEST(AgeFile, EndsThatAreNotTheLastChunkFail) {
  const Keys keys = make_keys(1);
  const std::string plain = plaintext(3 * kAgeChunk);
  const std::string file = encrypt(plain, keys.recipients, false);
  const size_t payload = file.size() - (plain.size() + 3 * 16);
  struct Case {
    std::string name, file;
    size_t released;  // chunks a pipe gets
  };
  const std::vector<Case> cases = {
      {"cut after the nonce", file.substr(0, payload), 0},
      {"cut within the nonce", file.substr(0, payload - 5), 0},
      {"cut at a chunk's end", file.substr(0, payload + 2 * kAgeSealedChunk), 2},
      {"cut within a chunk", file.substr(0, payload + 2 * kAgeSealedChunk + 10), 2},
      {"a byte after the last chunk", file + "x", 3},
      {"a chunk after the last", file + file.substr(payload, kAgeSealedChunk), 3},
  };
  for (const Case& c : cases) {
    MemorySink pipe(true);
    const std::optional<AgeFault> fault = decrypt(c.file, keys.identities, pipe);
    EXPECT_EQ(fault, c.name == "cut within the nonce" ? AgeFault::header : AgeFault::payload)
        << c.name;
    EXPECT_TRUE(pipe.seen() == plain.substr(0, c.released * kAgeChunk)) << c.name;
    EXPECT_FALSE(pipe.committed()) << c.name;
  }
}

TEST(AgeFile, HeaderFaultsHaveTheirKinds) {
  const Keys keys = make_keys(2);
  const std::vector<AgeSecretKey> other = {make_keys(3).identities[2]};
  const std::string file = encrypt("secret", {keys.recipients[0]}, false);
  std::string changed_mac = file;
  char& mac = changed_mac[file.find("\n---") + 6];  // not the last character: still canonical
  mac = mac == 'A' ? 'B' : 'A';
  std::string second_stanza = file;
  second_stanza.insert(second_stanza.find("---"), "-> example.org/other a b\n\n");
  MemorySink a(true), b(true), c(true), d(true);
  EXPECT_EQ(decrypt(changed_mac, keys.identities, a), AgeFault::header_mac);
  EXPECT_EQ(decrypt(second_stanza, keys.identities, b), AgeFault::header_mac);
  EXPECT_EQ(decrypt("age-encryption.org/v1\n---\n", keys.identities, c), AgeFault::header);
  try {
    StringSource source(file);
    age_decrypt(source, d, other);
    ADD_FAILURE() << "opened with another identity";
  } catch (const AgeNoMatch& e) {
    ASSERT_EQ(e.tried().size(), 1u);
    EXPECT_EQ(e.tried()[0].source, "key 2");
    EXPECT_EQ(e.tried()[0].recipient, other[0].recipient);
  }
  EXPECT_EQ(d.seen(), "");
}

TEST(AgeFile, NeedsARecipient) {
  StringSource source("x");
  MemorySink sink(true);
  EXPECT_THROW(age_encrypt(source, sink, {}, false), std::invalid_argument);
  EXPECT_FALSE(sink.committed());
}

// Debian's age 1.1.1, both ways, with RFC 7748's Alice as the identity.
class AgeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::run_shell("command -v age >/dev/null"), 0)
        << "age is missing: run bash scripts/setup.sh";
    testing::write_file(
        dir_.file("key.txt"),
        "AGE-SECRET-KEY-1WURK6ZNNRZJH60QKC9E9RVNXGH05CTU8A0QFJ243WLA628DE9S4QRFH26J\n");
    identity_ = parse_age_identity(
        "AGE-SECRET-KEY-1WURK6ZNNRZJH60QKC9E9RVNXGH05CTU8A0QFJ243WLA628DE9S4QRFH26J", "key.txt");
  }
  std::string q(const std::string& name) { return testing::shell_quote(dir_.file(name)); }

  testing::TempDir dir_;
  AgeSecretKey identity_;
};

TEST_F(AgeInterop, AgeReadsWhatTheEngineWrites) {
  const std::vector<AgeRecipient> recipients = {make_keys(1).recipients[0],
                                                parse_age_recipient(identity_.recipient)};
  for (const size_t size : {size_t{0}, kAgeChunk, 3 * kBatch + 7}) {
    for (const bool armor : {false, true}) {
      const std::string plain = plaintext(size);
      testing::write_file(dir_.file("file.age"), encrypt(plain, recipients, armor));
      // age makes its -o file only on its first write: an empty result goes
      // through standard output.
      ASSERT_EQ(
          testing::run_shell("age -d -i " + q("key.txt") + " " + q("file.age") + " > " + q("out")),
          0)
          << size << " armor " << armor;
      EXPECT_TRUE(testing::read_file(dir_.file("out")) == plain) << size << " armor " << armor;
    }
  }
}

TEST_F(AgeInterop, TheEngineReadsWhatAgeWrites) {
  for (const size_t size : {size_t{0}, kAgeChunk, 3 * kBatch + 7}) {
    for (const std::string armor : {"", "-a "}) {
      const std::string plain = plaintext(size);
      testing::write_file(dir_.file("plain"), plain);
      ASSERT_EQ(
          testing::run_shell("age " + armor + "-r " + make_keys(1).recipients[0].text + " -r " +
                             identity_.recipient + " -o " + q("file.age") + " " + q("plain")),
          0);
      MemorySink sink(false);
      EXPECT_EQ(decrypt(testing::read_file(dir_.file("file.age")), {identity_}, sink), std::nullopt)
          << size << " " << armor;
      EXPECT_TRUE(sink.seen() == plain) << size << " " << armor;
    }
  }
}

}  // namespace
}  // namespace jorv
