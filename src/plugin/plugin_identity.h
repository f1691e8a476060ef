// SPDX-License-Identifier: Apache-2.0
// The identity that age hands to age-plugin-tessaret: "AGE-PLUGIN-TESSARET-1"
// and Bech32 of a versioned payload that says where the key is (the images,
// in order, and the settings that make and select it) and which recipient it
// gives. It holds no secret: never the PIN, the session key or a key. The
// layout of version 1 is a contract: identity files live as long as the
// backups made for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/modes.h"

namespace jorv {

// The human-readable part of the identity's Bech32 text, as age writes it.
inline constexpr std::string_view kPluginIdentityHrp = "AGE-PLUGIN-TESSARET-";
// The payload version this program writes and reads.
inline constexpr uint8_t kPluginIdentityVersion = 1;

// What an identity says: everything that makes and selects the key except
// the secrets, and the recipient that key gives.
struct PluginIdentity {
  std::vector<std::string> image_paths;  // absolute; the primary image first
  Mode mode = Mode::lowxor;
  int32_t key_bits = 256;  // 128, 192 or 256
  // The key size when the mode was chosen (96 to 256): a mode counts its
  // pixels per key by the key size in effect then, which sets how far the
  // harvest walks and which pools the images can fill ("-mode M -aes 128"
  // walks as far as a 256-bit pool would).
  int32_t mode_key_bits = 256;
  uint64_t pool_size = 1024;
  int32_t work_level = 0;  // 0 to 3
  std::string factor = "0";
  std::optional<uint64_t> key_index;  // only when given on the command line
  bool session_key_wanted = false;
  std::array<uint8_t, 32> recipient{};  // the X25519 public key

  bool operator==(const PluginIdentity&) const = default;
};

// Why an identity text cannot be used; each has a message of its own.
enum class PluginIdentityFault {
  not_tessaret,     // not Bech32, or not an AGE-PLUGIN-TESSARET-1 identity
  empty,            // no payload at all: the identity "age -j tessaret" stands for
  unknown_version,  // a payload version this program does not read
  malformed,        // a version-1 payload that breaks its layout
};

// std::invalid_argument with the fault beside its message.
class PluginIdentityError : public std::invalid_argument {
 public:
  PluginIdentityError(PluginIdentityFault fault, const std::string& message)
      : std::invalid_argument(message), fault_(fault) {}
  PluginIdentityFault fault() const { return fault_; }

 private:
  PluginIdentityFault fault_;
};

// The version-1 payload of `identity` (its layout is in docs/format.md).
// Throws std::invalid_argument for what the layout cannot hold: no image, a
// path that is empty, relative or longer than 65535 bytes, more than 65535
// images, a factor longer than 65535 bytes, or a setting out of range.
std::vector<uint8_t> plugin_identity_payload(const PluginIdentity& identity);

// Reads a payload. Throws PluginIdentityError: empty, unknown_version (the
// message names the version), or malformed (saying what breaks the layout).
PluginIdentity read_plugin_identity_payload(std::span<const uint8_t> payload);

// The identity line: "AGE-PLUGIN-TESSARET-1..." in upper case, as age writes
// plugin identities. Throws as plugin_identity_payload does.
std::string plugin_identity_text(const PluginIdentity& identity);

// Reads an identity line (either case; age may pass it as written). Throws
// PluginIdentityError, whose message never repeats the text.
PluginIdentity read_plugin_identity(std::string_view text);

}  // namespace jorv
