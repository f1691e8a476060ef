// SPDX-License-Identifier: Apache-2.0
// The age plugin's readers of outside input. First byte even: the rest is an
// identity payload, which, when it reads, must write back to the same bytes
// (the layout has one form per identity). First byte odd: the rest is what
// age says in an identity-v1 conversation, answered by a plugin whose keys
// come from the PIN alone; it must end, and write only whole stanzas.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plugin/identity_v1.h"
#include "plugin/plugin_identity.h"
#include "plugin/plugin_ipc.h"

namespace {

class PinKeys : public jorv::AgePluginKeys {
 public:
  jorv::SecureBytes derive_secret(const jorv::PluginIdentity&, const jorv::SecureString& pin,
                                  const jorv::SecureString&) override {
    if (pin.size() < 6) throw jorv::AgePluginBadSecret("Pin not present or < 6 characters");
    jorv::SecureBytes secret(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(secret.data(), reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
    return secret;
  }
  jorv::SecureString read_pin_file(std::string_view) override { return "123456"; }
};

void read_payload(std::span<const uint8_t> payload) {
  try {
    const jorv::PluginIdentity identity = jorv::read_plugin_identity_payload(payload);
    const std::vector<uint8_t> written = jorv::plugin_identity_payload(identity);
    if (!std::equal(written.begin(), written.end(), payload.begin(), payload.end())) std::abort();
  } catch (const jorv::PluginIdentityError&) {
  }
}

void converse(std::string_view script, bool pin_file) {
  std::istringstream in{std::string(script)};
  std::ostringstream out;
  PinKeys keys;
  jorv::AgePluginSettings settings;
  if (pin_file) settings.pin_file = "/pin";
  try {
    jorv::run_age_plugin_identity_v1(in, out, keys, settings);
  } catch (const jorv::PluginChannelError&) {
  }
  // What the plugin wrote reads back as stanzas, to the end.
  std::istringstream written(out.str());
  std::ostringstream nowhere;
  jorv::PluginChannel channel(written, nowhere);
  while (channel.read()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    read_payload(rest);
  } else {
    converse(jorv::fuzz::as_text(rest.data(), rest.size()), data[0] & 2);
  }
  return 0;
}
