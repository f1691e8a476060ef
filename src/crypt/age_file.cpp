// SPDX-License-Identifier: Apache-2.0

#include "crypt/age_file.h"

#include <sodium.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypt/age_armor.h"
#include "crypt/age_header.h"

namespace jorv {
namespace {

// Joins the header, key, armor and payload code into encryption and decryption of a whole file. To
// encrypt, one random file key is wrapped for each recipient, keys the header's MAC and, with a
// random nonce, gives the key that seals the payload. To decrypt, the header is parsed, an
// identity unwraps the file key, the MAC is checked, and only then is the payload opened.
// Decryption reads in file order through one AgeReader, so the nonce must be taken after the
// header and before the payload.
constexpr std::string_view kVersionPrefix = "age-encryption.org/";

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool armored(AgeReader& in, AgeForm form) {
  if (form != AgeForm::detect) return form == AgeForm::armored;
  const std::string_view start = in.peek(kVersionPrefix.size());
  // The prefix is cut to the length peek found, so an empty input, or one that holds just
  // "age-enc", counts as binary and is left to the header reader to refuse. peek takes nothing:
  // the header is still read from its first byte.
  return kVersionPrefix.substr(0, start.size()) != start;
}

// An scrypt stanza stands for a passphrase and must be alone, whatever
// identities are given: a file that mixes it with others is refused.
void refuse_mixed_scrypt(const AgeHeader& header) {
  // A lone scrypt stanza passes here; unwrap_age_file_key gives nullopt for its type, so such a
  // file ends in no_match.
  if (header.stanzas.size() == 1) return;
  for (const AgeStanza& stanza : header.stanzas) {
    if (!stanza.args.empty() && stanza.args[0] == "scrypt") {
      throw AgeError(AgeFault::header,
                     "The age header is malformed: an scrypt stanza is not the only stanza.");
    }
  }
}

[[noreturn]] void no_match(std::span<const AgeSecretKey> identities) {
  std::vector<AgeTriedIdentity> tried;
  std::string names;
  for (const AgeSecretKey& identity : identities) {
    tried.push_back({identity.source, identity.recipient});
    names += (names.empty() ? "" : ", ") + identity.source + " (" + identity.recipient + ")";
  }
  throw AgeNoMatch("No identity matched the age file's recipients; tried: " +
                       (names.empty() ? std::string("none") : names) + ".",
                   std::move(tried));
}

// The file key and the index of the identity that unwrapped it.
std::pair<SecureBytes, size_t> unwrap(const AgeHeader& header,
                                      std::span<const AgeSecretKey> identities) {
  for (size_t i = 0; i < identities.size(); ++i) {
    for (const AgeStanza& stanza : header.stanzas) {
      // nullopt moves on to the next stanza, but a malformed X25519 stanza throws and ends the
      // whole search.
      if (std::optional<SecureBytes> key = unwrap_age_file_key(identities[i], stanza)) {
        return {std::move(*key), i};
      }
    }
  }
  no_match(identities);
}

void check_mac(const AgeHeader& header, std::span<const uint8_t> file_key) {
  const std::array<uint8_t, kAgeMacBytes> mac = age_header_mac(file_key, header.mac_input);
  // The MAC's key comes from the file key, so this check has to follow unwrap. sodium_memcmp takes
  // the same time wherever the bytes differ.
  if (sodium_memcmp(mac.data(), header.mac.data(), mac.size()) != 0) {
    throw AgeError(AgeFault::header_mac,
                   "The age header's MAC does not match: the header was changed or damaged.");
  }
}

// The payload key, from the nonce that starts the payload.
SecureBytes payload_key(CryptSource& in, std::span<const uint8_t> file_key) {
  std::array<uint8_t, kAgePayloadNonceBytes> nonce{};
  size_t have = 0;
  while (have < nonce.size()) {
    // A read may give less than was asked: if the reader's buffer holds only 5 of the 16 bytes,
    // the next pass asks for the other 11.
    const size_t n = in.read(reinterpret_cast<char*>(nonce.data()) + have, nonce.size() - have);
    if (n == 0) {
      throw AgeError(AgeFault::header, "The age file ends before the payload's 16-byte nonce.");
    }
    have += n;
  }
  return age_hkdf(nonce, file_key, "payload");
}

}  // namespace

bool looks_like_age(std::string_view start) {
  if (start.substr(0, kVersionPrefix.size()) == kVersionPrefix) return true;
  const size_t text = start.find_first_not_of(" \t\r\n\v\f");
  // Input that is all blank gives npos, which must be ruled out first because substr throws for a
  // start past the end.
  return text != std::string_view::npos &&
         start.substr(text, kAgeArmorBegin.size()) == kAgeArmorBegin;
}

void age_encrypt(CryptSource& source, CryptSink& sink, std::span<const AgeRecipient> recipients,
                 bool armor, const AgeProgress& progress) {
  if (recipients.empty()) throw std::invalid_argument("An age file needs at least one recipient.");
  const SecureBytes file_key = age_random(kAgeFileKeyBytes);
  std::vector<AgeStanza> stanzas;
  for (const AgeRecipient& recipient : recipients) {
    stanzas.push_back(wrap_age_file_key(recipient, file_key));
  }
  // This text stops at "---", exactly what the MAC covers; age_mac_line adds the space, the MAC
  // and the line end.
  const std::string header = age_header_text(stanzas);
  const SecureBytes nonce = age_random(kAgePayloadNonceBytes);
  const SecureBytes key = age_hkdf(nonce, file_key, "payload");
  std::optional<AgeArmorSink> armored_sink;
  // emplace returns a reference into the optional, so armored_sink must live as long as `out` is
  // used.
  CryptSink& out = armor ? armored_sink.emplace(sink) : sink;
  out.write(header + age_mac_line(age_header_mac(file_key, header)) +
            std::string(nonce.begin(), nonce.end()));
  seal_age_payload(source, out, key, read_ahead_for(source), progress);
  out.commit();
}

size_t age_decrypt(CryptSource& source, CryptSink& sink, std::span<const AgeSecretKey> identities,
                   AgeForm form, const AgeProgress& progress) {
  AgeReader raw(source);
  std::optional<AgeArmorSource> armor;
  std::optional<AgeReader> decoded;
  // Detection may already have buffered bytes in `raw`, so the armor decoder reads from `raw` and
  // not from `source`. The optionals keep the decoder and its reader alive while `in` refers to
  // them.
  AgeReader& in = armored(raw, form) ? decoded.emplace(armor.emplace(raw)) : raw;
  const AgeHeader header = read_age_header(in);
  refuse_mixed_scrypt(header);
  const auto [file_key, index] = unwrap(header, identities);
  check_mac(header, file_key);
  // payload_key is an argument, so it has taken the nonce from `in` before open_age_payload starts
  // to read.
  open_age_payload(in, sink, payload_key(in, file_key), read_ahead_for(source), progress);
  sink.commit();
  return index;
}

}  // namespace jorv
