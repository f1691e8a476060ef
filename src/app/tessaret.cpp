// SPDX-License-Identifier: Apache-2.0

#include "app/tessaret.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/secret_input.h"
#include "app/shown_words.h"
#include "app/warnings.h"
#include "base/fault.h"
#include "files/path_error.h"

namespace jorv {

Tessaret::Tessaret(int argc, const char* const* argv, SecretWords words)
    : options{
          {"-factor", &Tessaret::factor_param},     {"-f", &Tessaret::factor_param},
          {"-aes", &Tessaret::keysize_param},       {"-a", &Tessaret::keysize_param},
          {"-mode", &Tessaret::mode_param},         {"-m", &Tessaret::mode_param},
          {"-pin", &Tessaret::pin_param},           {"-p", &Tessaret::pin_param},
          {"-pin-file", &Tessaret::pin_file_param},
          {"-session-key", &Tessaret::session_key_param},
          {"-y", &Tessaret::session_key_param},
          {"-text", &Tessaret::text_param},         {"-t", &Tessaret::text_param},
          {"-output", &Tessaret::text2_param},      {"-u", &Tessaret::text2_param},
          {"-encrypt", &Tessaret::encrypt_param},   {"-e", &Tessaret::encrypt_param},
          {"-decrypt", &Tessaret::decrypt_param},   {"-d", &Tessaret::decrypt_param},
          {"-quiet", &Tessaret::quiet_param},       {"-q", &Tessaret::quiet_param},
          {"-io-config", &Tessaret::io_config_param},
          {"-x", &Tessaret::io_config_param},
          {"-01", &Tessaret::io_config_short_form}, {"-0f", &Tessaret::io_config_short_form},
          {"-f1", &Tessaret::io_config_short_form}, {"-ff", &Tessaret::io_config_short_form},
          {"-0_", &Tessaret::io_config_short_form}, {"-f_", &Tessaret::io_config_short_form},
          {"-key", &Tessaret::key_param},           {"-k", &Tessaret::key_param},
          {"-key-file", &Tessaret::key_file_param},
          {"-pool", &Tessaret::pool_param},         {"-o", &Tessaret::pool_param},
          {"-stdout", &Tessaret::stdout_param},     {"-s", &Tessaret::stdout_param},
          {"-crypto", &Tessaret::crypto_param},     {"-c", &Tessaret::crypto_param},
          {"-key-index", &Tessaret::number_param},  {"-n", &Tessaret::number_param},
          {"-work", &Tessaret::work_param},         {"-w", &Tessaret::work_param},
          {"-age-identity", &Tessaret::age_identity_param},
          {"-age-recipient", &Tessaret::age_recipient_param},
          {"-age-to", &Tessaret::age_to_param},
          {"-age-keys", &Tessaret::age_keys_param},
          {"-age-plugin", &Tessaret::age_plugin_param},
      },
      mode_names{
          {"lowxor", Mode::lowxor},       {"pixelxor", Mode::pixelxor},
          {"lowmerge", Mode::lowmerge},   {"product", Mode::product},
          {"colorcode", Mode::colorcode}, {"simplepix", Mode::simplepix},
      },
      harvesters{
          {Mode::lowxor, &Tessaret::harvest_lowxor},
          {Mode::pixelxor, &Tessaret::harvest_pixelxor},
          {Mode::lowmerge, &Tessaret::harvest_lowmerge},
          {Mode::product, &Tessaret::harvest_product},
          {Mode::colorcode, &Tessaret::harvest_colorcode},
          {Mode::simplepix, &Tessaret::harvest_simplepixel},
      },
      secret_words(words) {
  create(argc, argv);
}

Tessaret::~Tessaret() {
  pin_digits.assign(pin_digits.size(), 0);
  if (session_key) CryptoPP::SecureWipeBuffer(&*session_key, 1);
}

void Tessaret::create(int argc, const char* const* argv) {
  if (argc < 3) {
    throw Hinted<std::invalid_argument>("Missing PIN and/or image file!",
                                        "tessaret --help lists the options");
  }
  key_index = -1;
  ArgList args(argv, argv + argc);
  bool options_ended = false;  // by "--", so that an image may be named -x.jpg
  while (!args.empty()) {
    const std::string_view word = args.front();
    if (!options_ended && word == "--") {
      options_ended = true;
      args.pop_front();
    } else if (!options_ended && word.starts_with('-')) {
      split_equals_form(args);
      option_param(args);
    } else if (!path_param(args)) {
      throw std::invalid_argument("File not found: " + shown_path_word(word));
    }
  }
  // Refused before a key is asked for: a given key is used as it is.
  if (work_level > 0 && (key_source || !key_pool.empty())) {
    throw std::invalid_argument("-work makes a key from a PIN and images: it cannot go with -key.");
  }
  // Checked before a secret is asked for: a run that cannot do what it was
  // asked stops first.
  check_age_output(false);
  check_age_files();
  check_crypt_files();
  check_images_before_secrets();
  read_pending_secrets();
  // A PIN file that holds "*" asks for the survey only once it is read.
  check_age_output(true);
  refuse_survey_with_crypt();  // a PIN read may be "*" too
  if (key_index == -1 && pin_digits.size() == 6) {
    key_index = pin_digits[1] * 100 + pin_digits[4] * 10 + pin_digits[2];
    key_index_from_pin = true;
  }
  if (!key_pool.empty() && key_index != 0) {
    throw std::invalid_argument("Key index must be 0 when a key is given with -key.");
  }
}

void Tessaret::option_param(ArgList& args) {
  const std::string_view word = args.front();
  // A word that is no option may be a secret typed with a dash or glued to
  // its option: it is shown masked where it could be one.
  const auto option = options.find(table_word(word));
  if (option == options.end()) {
    throw std::invalid_argument("Bad switch: " + shown_switch_word(word));
  }
  const bool last = args.size() == 1;
  if (!(this->*option->second)(args)) {
    if (last) raise<std::invalid_argument>(Fault::no_value, {named_option(word)});
    throw std::invalid_argument("Bad switch: " + std::string(word));
  }
}

std::string Tessaret::named_option(std::string_view word) const {
  const auto handler = options.at(table_word(word));
  std::string_view longest = table_word(word);
  for (const auto& [name, other] : options) {
    if (other == handler && name.size() > longest.size()) longest = name;
  }
  std::string text(word);
  if (longest != table_word(word)) text.append(" (").append(longest).append(")");
  return text;
}

// "--pin-file=pin.txt" is read as "--pin-file pin.txt": the word is split in
// two views of the same command-line word.
void Tessaret::split_equals_form(ArgList& args) const {
  const std::string_view word = args.front();
  const size_t equals = word.find('=');
  if (!word.starts_with("--") || equals == std::string_view::npos) return;
  if (!options.contains(table_word(word.substr(0, equals)))) return;
  args.pop_front();
  args.push_front(word.substr(equals + 1));
  args.push_front(word.substr(0, equals));
}

void Tessaret::read_pending_secrets() {
  if (key_source) {
    const SecretName name{"key", "-key-file"};
    if (*key_source != "-") warn_if_others_read(*key_source, "key file");
    const SecureString hex = *key_source == "-" ? read_secret_from_terminal(name, do_encrypt)
                                                : read_secret_file(name, *key_source);
    if (const auto fault = set_key(hex, key_source_bits)) {
      throw std::invalid_argument("The key read is not " + std::to_string(key_source_bits / 4) +
                                  " hexadecimal digits: " + *fault + ".");
    }
  }
  for (const std::string& path : age_key_files) {
    const std::vector<AgeSecretKey> read =
        parse_age_identity_file(read_age_identity_file(path), path);
    age_identities.insert(age_identities.end(), read.begin(), read.end());
  }
  if (pin_source && key_pool.empty()) {
    const SecretName name{"PIN", "-pin-file"};
    if (*pin_source == "-") {
      set_pin(read_secret_from_terminal(name, confirms_typed_pin()));
    } else {
      warn_if_others_read(*pin_source, "PIN file");
      set_pin(read_secret_file(name, *pin_source));
    }
  }
}

bool Tessaret::confirms_typed_pin() const {
  // A PIN mistyped for a recipient or an identity file would be found only
  // at a restore.
  return do_encrypt || age_output == AgeOutput::recipient || age_output == AgeOutput::plugin;
}

// The messages are those of a failed load, which decoding still may give.
void Tessaret::check_images_before_secrets() const {
  if (!pin_source || key_source || !key_pool.empty()) return;
  if (auto hint = image_start_fault(image_path)) {
    throw Hinted<std::domain_error>(Fault::unreadable_image, "No file loaded.", std::move(*hint));
  }
  for (const std::string& path : x_paths) {
    if (auto hint = image_start_fault(path)) {
      throw Hinted<std::domain_error>(Fault::unreadable_image, "Failure loading X file(s).",
                                      std::move(*hint));
    }
  }
}

void Tessaret::forget_word(std::string_view word) const {
  if (secret_words == SecretWords::overwrite) {
    // The words are main's argument vector, which the program may write.
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(const_cast<char*>(word.data())),
                               word.size());
  }
}

// A name that cannot be looked up (a folder on the way that may not be
// entered) is refused with the system's reason.
bool Tessaret::path_param(ArgList& args) {
  const std::string_view word = args.front();
  std::error_code error;
  const bool exists = std::filesystem::exists(std::filesystem::path(word), error);
  if (error) throw path_error("Unable to look up ", shown_path_word(word), error.message());
  if (!exists) return false;
  if (image_path.empty()) {
    image_path = word;
  } else {
    x_paths.emplace_back(word);
  }
  args.pop_front();
  return true;
}

}  // namespace jorv
