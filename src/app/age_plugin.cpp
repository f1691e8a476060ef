// SPDX-License-Identifier: Apache-2.0

#include "app/age_plugin.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/age_output.h"
#include "app/numbers.h"
#include "app/secret_input.h"
#include "app/tessaret.h"
#include "crypt/age_identity.h"
#include "plugin/identity_v1.h"

namespace jorv {
namespace {

constexpr std::string_view kFlag = "--age-plugin=";
constexpr std::string_view kStateMachine = "identity-v1";

// The words of a command line that makes the identity's key, PIN and
// session key among them; they stay in wiped memory.
class KeyWords {
 public:
  KeyWords(const PluginIdentity& identity, const SecureString& pin,
           const SecureString& session_key) {
    add({"-pin", pin, "-aes", std::to_string(identity.key_bits), "-pool",
         std::to_string(identity.pool_size), "-work", std::to_string(identity.work_level),
         "-factor", identity.factor, "-quiet"});
    if (identity.key_index) add({"-key-index", std::to_string(*identity.key_index)});
    if (identity.session_key_wanted) add({"-session-key", session_key});
    add({"--"});
    for (const std::string& path : identity.image_paths) add({path});
  }
  int count() const { return static_cast<int>(words_.size()); }
  const char* const* argv() {
    pointers_.clear();
    for (const SecureString& word : words_) pointers_.push_back(word.c_str());
    return pointers_.data();
  }

 private:
  void add(std::initializer_list<std::string_view> words) {
    for (const std::string_view word : words) words_.emplace_back(word);
  }

  std::vector<SecureString> words_;
  std::vector<const char*> pointers_;
};

// What was typed must be usable before a harvest is spent on it.
void check_typed(const PluginIdentity& identity, const SecureString& pin,
                 const SecureString& session_key) {
  if (pin.size() < 6) throw AgePluginBadSecret(std::string(kShortPin));
  if (identity.session_key_wanted &&
      read_hexadecimal(std::string_view(session_key)).fault != NumberFault::none) {
    throw AgePluginBadSecret(
        "The session key is a hexadecimal number of up to 16 digits (5eed, 0x5eed).");
  }
}

// The mode as "-aes <the mode's size> -mode <name>" before the final -aes
// would set it: a mode counts its pixels per key by the key size in effect
// when it is chosen, and the mode table is the run object's own.
void set_mode_as_chosen(Tessaret& t, const PluginIdentity& identity) {
  const int32_t key_bits = t.key_bits;
  t.key_bits = identity.mode_key_bits;
  for (const auto& [name, mode] : t.mode_names) {
    if (mode == identity.mode) t.set_mode(name);
  }
  t.key_bits = key_bits;
}

// Keys made by the harvest from the identity's images and settings.
class HarvestKeys : public AgePluginKeys {
 public:
  SecureBytes derive_secret(const PluginIdentity& identity, const SecureString& pin,
                            const SecureString& session_key) override {
    check_typed(identity, pin, session_key);
    KeyWords words(identity, pin, session_key);
    Tessaret t(words.count(), words.argv());
    set_mode_as_chosen(t, identity);
    t.harvest();
    return age_identity_secret(selected_age_key(t));
  }

  SecureString read_pin_file(std::string_view path) override {
    return read_secret_file({"PIN", kPinFileVariable}, path);
  }
};

void run_state_machine(int argc, const char* const* argv) {
  const std::string_view machine = std::string_view(argv[0]).substr(kFlag.size());
  if (machine != kStateMachine) {
    throw std::invalid_argument("age-plugin-tessaret knows the state machine identity-v1 only, " +
                                std::string(machine == "recipient-v1"
                                                ? "which opens files; it does not encrypt "
                                                  "(recipient-v1): encrypt to the recipient "
                                                  "(age1...) on the identity file's first line."
                                                : "not \"" + std::string(machine) + "\"."));
  }
  if (argc > 1) {
    throw std::invalid_argument("age-plugin-tessaret takes no word after " + std::string(argv[0]) +
                                ".");
  }
  AgePluginSettings settings;
  if (const char* pin_file = std::getenv(std::string(kPinFileVariable).c_str());
      pin_file && *pin_file) {
    settings.pin_file = pin_file;
  }
  HarvestKeys keys;
  run_age_plugin_identity_v1(std::cin, std::cout, keys, settings);
}

}  // namespace

bool is_age_plugin_flag(std::string_view word) { return word.starts_with(kFlag); }

int run_age_plugin(int argc, const char* const* argv) {
  // age gone is a failure to report like any other, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    run_state_machine(argc, argv);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace jorv
