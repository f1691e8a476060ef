// SPDX-License-Identifier: Apache-2.0
// age-plugin-tessaret's side of age's "identity-v1" conversation: age names
// the identities and hands over every stanza of the files' headers; the
// plugin asks for each identity's PIN (through age's prompt, or from the file
// TESSARET_PIN_FILE names), makes sure the PIN and the images give the
// identity's recipient, and gives back the file keys of the X25519 stanzas
// made for it. Other stanzas are left to other identities.
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypt/secure.h"
#include "plugin/plugin_identity.h"

namespace jorv {

// What the plugin needs from the rest of the program.
class AgePluginKeys {
 public:
  virtual ~AgePluginKeys() = default;
  // The 32-byte X25519 secret that `identity`'s images and settings give
  // under `pin` and `session_key` (empty when the identity wants none), as
  // the program's age identity is derived. Throws AgePluginBadSecret when
  // what was typed cannot be used, and any other std::exception, whose
  // message is for the user, when the key cannot be made (a missing image,
  // no memory for the work level).
  virtual SecureBytes derive_secret(const PluginIdentity& identity, const SecureString& pin,
                                    const SecureString& session_key) = 0;
  // The PIN in the file at `path`, read as -pin-file reads it. Throws
  // std::invalid_argument naming the file, never the PIN.
  virtual SecureString read_pin_file(std::string_view path) = 0;
};

// A PIN or session key that cannot be used as typed (too short, not
// hexadecimal): the plugin says why and asks again.
class AgePluginBadSecret : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The environment variable that names a file holding the PIN, for runs with
// no terminal; the plugin reads no other.
inline constexpr std::string_view kPinFileVariable = "TESSARET_PIN_FILE";
// What the plugin says when a PIN does not give an identity's recipient.
inline constexpr std::string_view kWrongPin =
    "this PIN and these images do not give the identity's recipient";

struct AgePluginSettings {
  // The value of TESSARET_PIN_FILE, when set: the PIN comes from that file,
  // and age is not asked for it.
  std::optional<std::string> pin_file;
  // How many PINs a terminal may try per identity.
  int pin_tries = 3;
};

// Speaks identity-v1 with age: reads its commands from `in` and writes the
// plugin's to `out`, until the plugin's "done". Problems with an identity, a
// stanza or the PIN are told to age as "error" commands. Throws
// PluginChannelError when age closes either stream or breaks the stanza
// form; nothing then waits for it.
void run_age_plugin_identity_v1(std::istream& in, std::ostream& out, AgePluginKeys& keys,
                                const AgePluginSettings& settings);

}  // namespace jorv
