// SPDX-License-Identifier: Apache-2.0
// Transcripts of the identity-v1 conversation: a script of what age says
// (its first phase, then its answers in order) goes in, and the plugin's
// commands come out, read back with a parser of this file's own. The keys
// come from a stand-in for the harvest in which each PIN gives a fixed
// secret.
#include "plugin/identity_v1.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypt/age_header.h"
#include "crypt/age_keys.h"
#include "crypt/bech32.h"
#include "plugin/plugin_ipc.h"
#include "support/helpers.h"

namespace jorv {
namespace {

const std::string kRightPin = "123456";
const std::string kOtherPin = "654321";  // the second identity's
const std::string kWrongPin = "000000";
const std::string kFileKey0 = "file key zero 00";  // 16 bytes, readable in transcripts
const std::string kFileKey1 = "file key one 111";

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Every PIN gives its own secret: SHA-256 of the PIN and the session key.
SecureBytes secret_of(const std::string& pin, const std::string& session_key = "") {
  SecureBytes secret(crypto_hash_sha256_BYTES);
  const std::string seed = pin + "/" + session_key;
  crypto_hash_sha256(secret.data(), bytes_of(seed).data(), seed.size());
  return secret;
}

AgeRecipient recipient_of(const std::string& pin, const std::string& session_key = "") {
  AgeRecipient recipient;
  crypto_scalarmult_base(recipient.key.data(), secret_of(pin, session_key).data());
  return recipient;
}

std::string identity_text(const std::string& pin, const std::string& image = "/photos/a.jpg",
                          bool session_key = false) {
  PluginIdentity identity;
  identity.image_paths = {image};
  identity.session_key_wanted = session_key;
  identity.recipient = recipient_of(pin, session_key ? "5eed" : "").key;
  return plugin_identity_text(identity);
}

// Stands in for the harvest: records what it was given.
class FixedKeys : public AgePluginKeys {
 public:
  SecureBytes derive_secret(const PluginIdentity& identity, const SecureString& pin,
                            const SecureString& session_key) override {
    const std::string typed(pin.begin(), pin.end());
    tried.push_back(typed);
    if (typed.size() < 6) throw AgePluginBadSecret("Pin not present or < 6 characters");
    if (identity.image_paths.front() == "/gone.jpg") {
      throw std::invalid_argument("File not found: /gone.jpg");
    }
    return secret_of(typed, std::string(session_key.begin(), session_key.end()));
  }
  SecureString read_pin_file(std::string_view path) override {
    const auto found = pin_files.find(std::string(path));
    if (found == pin_files.end())
      throw std::invalid_argument("Unable to read " + std::string(path));
    return SecureString(found->second.begin(), found->second.end());
  }

  std::vector<std::string> tried;
  std::map<std::string, std::string> pin_files = {{"/run/pin", kRightPin}, {"/run/bad", kWrongPin}};
};

// A stanza as age writes it, from this file's own writer.
std::string stanza(const std::vector<std::string>& args, std::span<const uint8_t> body = {}) {
  std::string text = "->";
  for (const std::string& arg : args) text += " " + arg;
  text += "\n";
  const std::string encoded = age_base64(body);
  size_t at = 0;
  for (; encoded.size() - at >= 64; at += 64) text += encoded.substr(at, 64) + "\n";
  return text + encoded.substr(at) + "\n";
}
std::string stanza(const std::vector<std::string>& args, const std::string& body) {
  return stanza(args, bytes_of(body));
}

std::string add_identity(const std::string& text) { return stanza({"add-identity", text}); }
std::string ok(const std::string& body = "") { return stanza({"ok"}, body); }
const std::string kDone = stanza({"done"});

// A recipient-stanza for file `file` that wraps `file_key` for `recipient`.
std::string x25519_for(const AgeRecipient& recipient, int file, const std::string& file_key) {
  const AgeStanza wrapped = wrap_age_file_key(recipient, bytes_of(file_key));
  std::vector<std::string> args = {"recipient-stanza", std::to_string(file)};
  args.insert(args.end(), wrapped.args.begin(), wrapped.args.end());
  return stanza(args, wrapped.body);
}

// The plugin's commands, each as "<words>: <body>", read by a parser of
// this test's own; `rest` is what did not parse.
std::vector<std::string> said(const std::string& out) {
  std::vector<std::string> commands;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(line.starts_with("-> ")) << line;
    std::string body;
    for (std::string body_line; std::getline(in, body_line);) {
      const std::optional<std::vector<uint8_t>> bytes = age_unbase64(body_line);
      EXPECT_TRUE(bytes) << body_line;
      if (bytes) body.append(bytes->begin(), bytes->end());
      if (body_line.size() < 64) break;
    }
    commands.push_back(line.substr(3) + ": " + body);
  }
  return commands;
}

struct Transcript {
  std::vector<std::string> said;
  std::string failure;  // what ended the conversation early, if anything
};

Transcript converse(const std::string& script, FixedKeys& keys, AgePluginSettings settings = {}) {
  std::istringstream in(script);
  std::ostringstream out;
  Transcript transcript;
  try {
    run_age_plugin_identity_v1(in, out, keys, settings);
  } catch (const PluginChannelError& e) {
    transcript.failure = e.what();
  }
  transcript.said = said(out.str());
  return transcript;
}

const std::string kPrompt = "request-secret: PIN for /photos/a.jpg:";
const std::string kWrongPinMessage =
    "msg: this PIN and these images do not give the identity's recipient";

TEST(IdentityV1, OpensAFileWithTheTypedPin) {
  FixedKeys keys;
  const Transcript t =
      converse(add_identity(identity_text(kRightPin)) +
                   x25519_for(recipient_of(kRightPin), 0, kFileKey0) + kDone + ok(kRightPin) + ok(),
               keys);
  EXPECT_EQ(t.said, (std::vector<std::string>{kPrompt, "file-key 0: " + kFileKey0, "done: "}));
  EXPECT_EQ(t.failure, "");
  EXPECT_EQ(keys.tried, std::vector<std::string>{kRightPin});
}

// Grease, commands of later versions and stanzas of other types are passed
// over; so are answers of "unsupported" to a message.
TEST(IdentityV1, IgnoresGreaseUnknownCommandsAndOtherStanzas) {
  FixedKeys keys;
  const std::string script =
      stanza({"grease-]x", "a", "b"}, "grease body") + add_identity(identity_text(kRightPin)) +
      stanza({"add-recipient", "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"}) +
      stanza({"recipient-stanza", "0", "scrypt", "c2FsdHNhbHRzYWx0c2FsdA", "18"},
             std::string(32, 's')) +
      stanza({"recipient-stanza", "0", "ssh-ed25519", "Qt4Vbw", "AAAA"}, std::string(100, 'k')) +
      x25519_for(recipient_of(kRightPin), 0, kFileKey0) + stanza({"~grease"}) + kDone +
      ok(kRightPin) + ok();
  const Transcript t = converse(script, keys);
  EXPECT_EQ(t.said, (std::vector<std::string>{kPrompt, "file-key 0: " + kFileKey0, "done: "}));
}

// Two identities and three files: the first identity opens what it can, the
// second is asked for only what is left, and a file for a stranger stays shut.
TEST(IdentityV1, TwoIdentitiesOpenTheirOwnFiles) {
  FixedKeys keys;
  const std::string script = add_identity(identity_text(kRightPin)) +
                             x25519_for(recipient_of("stranger"), 0, "not for us 00000") +
                             x25519_for(recipient_of(kRightPin), 0, kFileKey0) +
                             add_identity(identity_text(kOtherPin, "/b.png")) +
                             x25519_for(recipient_of(kOtherPin), 1, kFileKey1) +
                             x25519_for(recipient_of("stranger"), 2, "stranger's key 2") + kDone +
                             ok(kRightPin) + ok() + ok(kOtherPin) + ok();
  const Transcript t = converse(script, keys);
  EXPECT_EQ(t.said, (std::vector<std::string>{
                        kPrompt, "file-key 0: " + kFileKey0,
                        "request-secret: PIN for /b.png:", "file-key 1: " + kFileKey1, "done: "}));
}

TEST(IdentityV1, TheSecondIdentityIsNotAskedWhenNothingIsLeft) {
  FixedKeys keys;
  const std::string script =
      add_identity(identity_text(kRightPin)) + add_identity(identity_text(kOtherPin, "/b.png")) +
      x25519_for(recipient_of(kRightPin), 0, kFileKey0) +
      x25519_for(recipient_of(kRightPin), 1, kFileKey1) + kDone + ok(kRightPin) + ok() + ok();
  const Transcript t = converse(script, keys);
  EXPECT_EQ(t.said, (std::vector<std::string>{kPrompt, "file-key 0: " + kFileKey0,
                                              "file-key 1: " + kFileKey1, "done: "}));
}

TEST(IdentityV1, NoX25519StanzaAsksForNoPin) {
  FixedKeys keys;
  const Transcript t =
      converse(add_identity(identity_text(kRightPin)) +
                   stanza({"recipient-stanza", "0", "scrypt", "c2FsdHNhbHRzYWx0c2FsdA", "18"},
                          std::string(32, 's')) +
                   kDone,
               keys);
  EXPECT_EQ(t.said, std::vector<std::string>{"done: "});
  EXPECT_TRUE(keys.tried.empty());
}

// A PIN that gives another recipient is said at once and asked again, up
// to three times, before any stanza is tried; an unusable one too.
TEST(IdentityV1, AsksAgainForAPinThatGivesAnotherRecipient) {
  const std::string start = add_identity(identity_text(kRightPin)) +
                            x25519_for(recipient_of(kRightPin), 0, kFileKey0) + kDone;
  struct Case {
    std::string answers;
    std::vector<std::string> said;
  };
  const std::string gave_up =
      "error identity 0: this PIN and these images do not give the identity's recipient (3 tries): "
      "a wrong PIN, or an image changed since the identity file was made, gives another "
      "recipient.";
  const std::vector<Case> cases = {
      {ok(kWrongPin) + ok() + ok(kRightPin) + ok(),
       {kPrompt, kWrongPinMessage, kPrompt, "file-key 0: " + kFileKey0, "done: "}},
      {ok("12") + stanza({"unsupported"}) + ok(kRightPin) + ok(),
       {kPrompt, "msg: Pin not present or < 6 characters", kPrompt, "file-key 0: " + kFileKey0,
        "done: "}},
      {ok(kWrongPin) + ok() + ok(kWrongPin) + stanza({"fail"}) + ok(kWrongPin) + ok(),
       {kPrompt, kWrongPinMessage, kPrompt, kWrongPinMessage, kPrompt, gave_up, "done: "}},
  };
  for (const Case& c : cases) {
    FixedKeys keys;
    const Transcript t = converse(start + c.answers, keys);
    EXPECT_EQ(t.said, c.said);
    EXPECT_EQ(t.failure, "");
  }
}

// age answers "fail" (or does not know the command) when it has no terminal
// to ask at: the error says both ways to give the PIN.
TEST(IdentityV1, AnIdentityFailsWhenAgeCannotAsk) {
  for (const std::string& answer : {stanza({"fail"}), stanza({"unsupported"})}) {
    FixedKeys keys;
    const Transcript t =
        converse(add_identity(identity_text(kRightPin)) +
                     x25519_for(recipient_of(kRightPin), 0, kFileKey0) + kDone + answer + ok(),
                 keys);
    ASSERT_EQ(t.said.size(), 3u);
    EXPECT_TRUE(t.said[1].starts_with("error identity 0: age could not ask for the PIN"))
        << t.said[1];
    EXPECT_NE(t.said[1].find("TESSARET_PIN_FILE"), std::string::npos);
    EXPECT_EQ(t.said[2], "done: ");
  }
}

TEST(IdentityV1, APinFileTakesThePlaceOfThePrompt) {
  struct Case {
    std::string pin_file;
    std::string said;  // the command before "done"
  };
  const std::vector<Case> cases = {
      {"/run/pin", "file-key 0: " + kFileKey0},
      {"/run/bad",
       "error identity 0: this PIN and these images do not give the identity's recipient (the PIN "
       "in the file that TESSARET_PIN_FILE names): a wrong PIN, or an image changed since the "
       "identity file was made, gives another recipient."},
      {"/run/none", "error identity 0: TESSARET_PIN_FILE: Unable to read /run/none"},
  };
  for (const Case& c : cases) {
    FixedKeys keys;
    const Transcript t =
        converse(add_identity(identity_text(kRightPin)) +
                     x25519_for(recipient_of(kRightPin), 0, kFileKey0) + kDone + ok(),
                 keys, {.pin_file = c.pin_file});
    EXPECT_EQ(t.said, (std::vector<std::string>{c.said, "done: "})) << c.pin_file;
  }
}

TEST(IdentityV1, ASessionKeyIsAskedForAfterThePin) {
  FixedKeys keys;
  const Transcript t = converse(add_identity(identity_text(kRightPin, "/photos/a.jpg", true)) +
                                    x25519_for(recipient_of(kRightPin, "5eed"), 0, kFileKey0) +
                                    kDone + ok(kRightPin) + ok("5eed") + ok(),
                                keys);
  EXPECT_EQ(t.said,
            (std::vector<std::string>{kPrompt, "request-secret: Session key for /photos/a.jpg:",
                                      "file-key 0: " + kFileKey0, "done: "}));
}

// A key that cannot be made (a missing image, no memory) is the identity's
// error at once, in the program's words: asking again would not help.
TEST(IdentityV1, AKeyThatCannotBeMadeFailsTheIdentity) {
  FixedKeys keys;
  const Transcript t =
      converse(add_identity(identity_text(kRightPin, "/gone.jpg")) +
                   x25519_for(recipient_of(kRightPin), 0, kFileKey0) + kDone + ok(kRightPin) + ok(),
               keys);
  EXPECT_EQ(t.said,
            (std::vector<std::string>{"request-secret: PIN for /gone.jpg:",
                                      "error identity 0: File not found: /gone.jpg", "done: "}));
}

// An identity that cannot be read is told to age, and then no identity is
// used, not even a sound one, and no PIN is asked for.
TEST(IdentityV1, UnusableIdentitiesStopEveryIdentity) {
  std::vector<uint8_t> payload =
      plugin_identity_payload(read_plugin_identity(identity_text(kRightPin)));
  payload[0] = 2;
  const SecureString version_2 = bech32_encode("age-plugin-tessaret-", bech32_values(payload));
  std::string newer(version_2.begin(), version_2.end());
  for (char& c : newer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FixedKeys keys;
  const Transcript t =
      converse(add_identity(identity_text(kRightPin)) + add_identity(newer) +
                   add_identity("AGE-PLUGIN-TESSARET-15JPA9A") +
                   x25519_for(recipient_of(kRightPin), 0, kFileKey0) + kDone + ok() + ok(),
               keys);
  ASSERT_EQ(t.said.size(), 3u);
  EXPECT_TRUE(
      t.said[0].starts_with("error identity 1: The age-plugin-tessaret identity has version 2"))
      << t.said[0];
  EXPECT_TRUE(
      t.said[1].starts_with("error identity 2: The identity AGE-PLUGIN-TESSARET-1 names no "
                            "images"))
      << t.said[1];
  EXPECT_EQ(t.said[2], "done: ");
  EXPECT_TRUE(keys.tried.empty());
}

// An X25519 stanza the format does not allow is an error for that stanza,
// and its file is not opened, even by a sound stanza beside it; other files
// still are.
TEST(IdentityV1, AMalformedStanzaKeepsItsFileShut) {
  const std::string share = age_base64(std::vector<uint8_t>(32, 9));
  const std::string zero_share = age_base64(std::vector<uint8_t>(32, 0));
  const std::vector<std::string> malformed = {
      stanza({"recipient-stanza", "0", "X25519"}, std::string(32, 'b')),
      stanza({"recipient-stanza", "0", "X25519", share, "extra"}, std::string(32, 'b')),
      stanza({"recipient-stanza", "0", "X25519", share.substr(0, 42)}, std::string(32, 'b')),
      stanza({"recipient-stanza", "0", "X25519", share}, std::string(31, 'b')),
      stanza({"recipient-stanza", "0", "X25519", zero_share}, std::string(32, 'b')),
  };
  for (const std::string& bad : malformed) {
    FixedKeys keys;
    const Transcript t = converse(add_identity(identity_text(kRightPin)) +
                                      x25519_for(recipient_of(kRightPin), 0, kFileKey0) + bad +
                                      x25519_for(recipient_of(kRightPin), 1, kFileKey1) + kDone +
                                      ok() + ok(kRightPin) + ok(),
                                  keys);
    ASSERT_EQ(t.said.size(), 4u) << bad;
    EXPECT_TRUE(
        t.said[0].starts_with("error stanza 0 1: The age header has a malformed X25519 stanza"))
        << t.said[0];
    EXPECT_EQ(t.said[1], kPrompt);
    EXPECT_EQ(t.said[2], "file-key 1: " + kFileKey1);
    EXPECT_EQ(t.said[3], "done: ");
  }
}

TEST(IdentityV1, FileIndicesOutOfOrderAreAnInternalError) {
  const std::vector<std::string> cases = {
      x25519_for(recipient_of(kRightPin), 1, kFileKey1) +
          x25519_for(recipient_of(kRightPin), 0, kFileKey0),
      stanza({"recipient-stanza", "zero", "X25519"}),
      stanza({"recipient-stanza", "0"}),
  };
  for (const std::string& stanzas : cases) {
    FixedKeys keys;
    const Transcript t =
        converse(add_identity(identity_text(kRightPin)) + stanzas + kDone + ok(), keys);
    ASSERT_EQ(t.said.size(), 2u);
    EXPECT_TRUE(t.said[0].starts_with("error internal: age sent")) << t.said[0];
    EXPECT_TRUE(keys.tried.empty());
  }
}

// Whenever age goes away, the plugin stops at once: nothing waits.
TEST(IdentityV1, StopsWhenAgeClosesItsInput) {
  const std::string phase1 =
      add_identity(identity_text(kRightPin)) + x25519_for(recipient_of(kRightPin), 0, kFileKey0);
  const std::vector<std::string> cases = {
      "",                              // nothing at all
      phase1,                          // no "done"
      phase1 + "-> do",                // within a line
      phase1 + "-> done\n",            // within a stanza
      phase1 + kDone,                  // no answer to the request
      phase1 + kDone + ok(kRightPin),  // no answer to the file key
  };
  for (const std::string& script : cases) {
    FixedKeys keys;
    const Transcript t = converse(script, keys);
    EXPECT_TRUE(t.failure.starts_with("age closed the plugin's standard input")) << t.failure;
  }
}

TEST(IdentityV1, StopsWhenItsOutputIsClosed) {
  FixedKeys keys;
  std::istringstream in(add_identity(identity_text(kRightPin)) + kDone);
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_THROW(run_age_plugin_identity_v1(in, out, keys, {}), PluginChannelError);
}

TEST(IdentityV1, RefusesWhatIsNoStanza) {
  for (const std::string& script :
       {std::string("done\n\n"), std::string("->  done\n\n"), std::string("-> done\n!!!!\n"),
        std::string("-> done\nAB=\n")}) {
    FixedKeys keys;
    const Transcript t = converse(script, keys);
    EXPECT_TRUE(t.failure.starts_with("age spoke no plugin stanza")) << script;
  }
}

// Bodies wrap at 64 columns; one that fills its last line ends with an
// empty line, as age writes and reads them.
TEST(IdentityV1, BodiesWrapAsAgeWritesThem) {
  std::istringstream in;
  std::ostringstream out;
  PluginChannel channel(in, out);
  channel.write_text("msg", {}, std::string(48, 'm'));
  channel.write("done");
  std::string full_line;
  for (int i = 0; i < 16; ++i) full_line += "bW1t";  // "mmm" in base64
  EXPECT_EQ(out.str(), "-> msg\n" + full_line + "\n\n-> done\n\n");
}

}  // namespace
}  // namespace jorv
