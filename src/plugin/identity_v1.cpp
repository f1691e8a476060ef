// SPDX-License-Identifier: Apache-2.0

#include "plugin/identity_v1.h"

#include <sodium.h>

#include <map>
#include <utility>
#include <vector>

#include "crypt/age_fault.h"
#include "crypt/age_keys.h"
#include "plugin/plugin_ipc.h"

namespace jorv {
namespace {

constexpr std::string_view kX25519 = "X25519";

// The stanzas of one file that this plugin can open, by their index among
// the file's stanzas.
struct FileStanzas {
  std::vector<std::pair<size_t, AgeStanza>> x25519;
  size_t count = 0;      // stanzas of every type seen for the file
  bool damaged = false;  // an X25519 stanza breaks the format: the file is not opened
  bool opened = false;   // its file key has been given to age
};

// What age said before its "done".
struct FirstPhase {
  std::vector<std::string> identities;
  std::map<uint64_t, FileStanzas> files;
  std::optional<std::string> fault;  // a command the protocol does not allow
};

std::optional<uint64_t> decimal(std::string_view word) {
  if (word.empty() || word.size() > 19 || (word.size() > 1 && word[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

void add_stanza(FirstPhase& phase, PluginStanza& command) {
  const std::optional<uint64_t> file =
      command.args.size() >= 3 ? decimal(command.args[1]) : std::nullopt;
  if (!file) {
    phase.fault = "age sent a recipient-stanza without a file index and a stanza type";
    return;
  }
  if (!phase.files.empty() && *file < phase.files.rbegin()->first) {
    phase.fault = "age sent the stanzas of file " + std::to_string(*file) +
                  " after those of file " + std::to_string(phase.files.rbegin()->first);
    return;
  }
  FileStanzas& stanzas = phase.files[*file];
  const size_t index = stanzas.count++;
  if (command.args[2] != kX25519) return;
  AgeStanza stanza{{command.args.begin() + 2, command.args.end()},
                   {command.body.begin(), command.body.end()}};
  stanzas.x25519.emplace_back(index, std::move(stanza));
}

// Phase one: age leads and the plugin listens. Grease and commands of later
// versions are ignored.
FirstPhase read_first_phase(PluginChannel& channel) {
  FirstPhase phase;
  for (;;) {
    PluginStanza command = channel.expect("before the end of its first phase");
    if (command.command() == "done") return phase;
    if (command.command() == "add-identity") {
      phase.identities.push_back(command.args.size() == 2 ? command.args[1] : "");
    } else if (command.command() == "recipient-stanza") {
      add_stanza(phase, command);
    }
  }
}

// The X25519 key of `secret`, with its public key. Throws std::runtime_error
// for a secret of another size or when libsodium cannot start.
AgeSecretKey key_of(SecureBytes secret) {
  if (secret.size() != kAgeX25519Bytes || sodium_init() < 0) {
    throw std::runtime_error("The identity's key could not be made.");
  }
  AgeSecretKey key;
  key.secret = std::move(secret);
  crypto_scalarmult_base(key.public_key.data(), key.secret.data());
  return key;
}

// The problems a format rule finds in an X25519 stanza, found without the
// identity: a key of no one's goes through every rule of unwrapping and opens
// nothing.
std::optional<std::string> stanza_fault(const AgeStanza& stanza) {
  static const AgeSecretKey nobody = key_of(SecureBytes(kAgeX25519Bytes, 0x5a));
  try {
    unwrap_age_file_key(nobody, stanza);
  } catch (const AgeError& e) {
    return e.what();
  }
  return std::nullopt;
}

std::string images_named(const PluginIdentity& identity) {
  const size_t more = identity.image_paths.size() - 1;
  std::string text = identity.image_paths.front();
  if (more > 0)
    text += " and " + std::to_string(more) + (more == 1 ? " more image" : " more images");
  return text;
}

// Phase two: the plugin leads, and every command waits for age's answer.
class SecondPhase {
 public:
  SecondPhase(PluginChannel& channel, AgePluginKeys& keys, const AgePluginSettings& settings,
              FirstPhase& first)
      : channel_(channel), keys_(keys), settings_(settings), first_(first) {}

  void run() {
    if (first_.fault) {
      fail({"internal"}, *first_.fault + ".");
      return;
    }
    const std::optional<std::vector<PluginIdentity>> identities = read_identities();
    if (!identities) return;
    check_stanzas();
    for (size_t i = 0; i < identities->size() && files_left(); ++i) open_files(i, (*identities)[i]);
  }

 private:
  // Every identity, or nullopt once each unusable one has been told to age:
  // then none is used.
  std::optional<std::vector<PluginIdentity>> read_identities() {
    std::vector<PluginIdentity> identities;
    bool usable = true;
    for (size_t i = 0; i < first_.identities.size(); ++i) {
      try {
        identities.push_back(read_plugin_identity(first_.identities[i]));
      } catch (const PluginIdentityError& e) {
        fail_identity(i, e.what());
        usable = false;
      }
    }
    if (!usable) return std::nullopt;
    return identities;
  }

  void check_stanzas() {
    for (auto& [file, stanzas] : first_.files) {
      for (const auto& [index, stanza] : stanzas.x25519) {
        const std::optional<std::string> fault = stanza_fault(stanza);
        if (!fault) continue;
        fail({"stanza", std::to_string(file), std::to_string(index)}, *fault);
        stanzas.damaged = true;
      }
    }
  }

  bool files_left() const {
    for (const auto& [file, stanzas] : first_.files) {
      if (!stanzas.opened && !stanzas.damaged && !stanzas.x25519.empty()) return true;
    }
    return false;
  }

  void open_files(size_t i, const PluginIdentity& identity) {
    const std::optional<AgeSecretKey> key = unlock(i, identity);
    if (!key) return;
    for (auto& [file, stanzas] : first_.files) {
      if (stanzas.opened || stanzas.damaged) continue;
      for (const auto& [index, stanza] : stanzas.x25519) {
        const std::optional<SecureBytes> file_key = unwrap_age_file_key(*key, stanza);
        if (!file_key) continue;
        ask("file-key", {std::to_string(file)}, *file_key);
        stanzas.opened = true;
        break;
      }
    }
  }

  // The key of `identity`, once a PIN gives its recipient; nullopt once the
  // identity's failure has been told to age.
  std::optional<AgeSecretKey> unlock(size_t i, const PluginIdentity& identity) {
    const int tries = settings_.pin_file ? 1 : settings_.pin_tries;
    std::string fault;
    for (int attempt = 1; attempt <= tries; ++attempt) {
      if (attempt > 1) ask_text("msg", {}, fault);
      const std::optional<Typed> typed = typed_for(i, identity);
      if (!typed) return std::nullopt;
      try {
        AgeSecretKey key = key_of(keys_.derive_secret(identity, typed->pin, typed->session_key));
        if (key.public_key == identity.recipient) return key;
        fault = kWrongPin;
      } catch (const AgePluginBadSecret& e) {
        fault = e.what();
      } catch (const std::exception& e) {
        return fail_identity(i, e.what());
      }
    }
    return fail_identity(i, gave_up(fault, tries));
  }

  std::string gave_up(const std::string& fault, int tries) const {
    std::string text = fault;
    if (settings_.pin_file) {
      text += " (the PIN in the file that " + std::string(kPinFileVariable) + " names)";
    } else {
      text += " (" + std::to_string(tries) + " tries)";
    }
    if (fault == kWrongPin) {
      text +=
          ": a wrong PIN, or an image changed since the identity file was made, gives another "
          "recipient";
    }
    return text + ".";
  }

  struct Typed {
    SecureString pin;
    SecureString session_key;  // empty when the identity wants none
  };

  std::optional<Typed> typed_for(size_t i, const PluginIdentity& identity) {
    std::optional<SecureString> pin = pin_for(i, identity);
    if (!pin) return std::nullopt;
    Typed typed{std::move(*pin), {}};
    if (!identity.session_key_wanted) return typed;
    std::optional<SecureString> session_key =
        request_secret("Session key for " + images_named(identity) + ":");
    if (!session_key) {
      return fail_identity(i,
                           "age could not ask for the session key (it asks at a terminal): run "
                           "age at a terminal.");
    }
    typed.session_key = std::move(*session_key);
    return typed;
  }

  std::optional<SecureString> pin_for(size_t i, const PluginIdentity& identity) {
    if (settings_.pin_file) {
      try {
        return keys_.read_pin_file(*settings_.pin_file);
      } catch (const std::exception& e) {
        return fail_identity(i, std::string(kPinFileVariable) + ": " + e.what());
      }
    }
    std::optional<SecureString> pin = request_secret("PIN for " + images_named(identity) + ":");
    if (!pin) {
      return fail_identity(i,
                           "age could not ask for the PIN (it asks at a terminal): run age at "
                           "a terminal, or set " +
                               std::string(kPinFileVariable) +
                               " to the path of a file whose first line is the PIN.");
    }
    return pin;
  }

  // age's answer to a request-secret: the secret after "ok"; nullopt after
  // "fail", "unsupported" or anything else.
  std::optional<SecureString> request_secret(const std::string& prompt) {
    PluginStanza answer = ask_text("request-secret", {}, prompt);
    if (answer.command() != "ok") return std::nullopt;
    return SecureString(answer.body.begin(), answer.body.end());
  }

  std::nullopt_t fail_identity(size_t i, const std::string& message) {
    fail({"identity", std::to_string(i)}, message);
    return std::nullopt;
  }
  void fail(const std::vector<std::string>& kind, const std::string& message) {
    ask_text("error", kind, message);
  }

  PluginStanza ask(std::string_view command, const std::vector<std::string>& args,
                   std::span<const uint8_t> body) {
    channel_.write(command, args, body);
    return channel_.expect("while the plugin waited for an answer");
  }
  PluginStanza ask_text(std::string_view command, const std::vector<std::string>& args,
                        std::string_view body) {
    return ask(command, args, {reinterpret_cast<const uint8_t*>(body.data()), body.size()});
  }

  PluginChannel& channel_;
  AgePluginKeys& keys_;
  const AgePluginSettings& settings_;
  FirstPhase& first_;
};

}  // namespace

void run_age_plugin_identity_v1(std::istream& in, std::ostream& out, AgePluginKeys& keys,
                                const AgePluginSettings& settings) {
  PluginChannel channel(in, out);
  FirstPhase first = read_first_phase(channel);
  SecondPhase(channel, keys, settings, first).run();
  channel.write("done");
}

}  // namespace jorv
