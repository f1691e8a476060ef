// The option handlers: each takes its option word and value from the front of
// the argument list and stores the value in the run record.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/shown_words.h"
#include "app/tessaret.h"
#include "crypt/container.h"
#include "crypt/encoding.h"

namespace jorv {
namespace {

constexpr int64_t kMaxKibiCount = std::numeric_limits<int64_t>::max() / 1024;

bool starts_number(std::string_view text) {
  return !text.empty() &&
         (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+');
}

// Takes the option word off the list and returns the value after it, if any.
std::optional<std::string_view> take_value(Tessaret::ArgList& args) {
  args.pop_front();
  if (args.empty()) return std::nullopt;
  const std::string_view value = args.front();
  args.pop_front();
  return value;
}

// The value that asks for a secret on the terminal.
std::string terminal_source() { return std::string(1, '-'); }

}  // namespace

bool Tessaret::factor_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) factor = *value;
  return value.has_value();
}

bool Tessaret::keysize_param(ArgList& args) {
  args.pop_front();
  if (args.empty()) return false;
  const int bits = std::stoi(std::string(args.front()));
  if (bits != 96 && bits != 128 && bits != 192 && bits != 256) return false;
  key_bits = bits;
  args.pop_front();
  return true;
}

bool Tessaret::mode_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) set_mode(*value);
  return value.has_value();
}

// "-" asks the terminal; no PIN that works is that short, so none changes meaning.
bool Tessaret::pin_param(ArgList& args) {
  const auto value = take_value(args);
  if (!value) return false;
  if (*value == "-") {
    pin_source.emplace(terminal_source());
    return true;
  }
  pin_source.reset();
  set_pin(*value);
  forget_word(*value);
  return true;
}

bool Tessaret::pin_file_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) pin_source = *value;
  return value.has_value();
}

bool Tessaret::session_key_param(ArgList& args) {
  const auto value = take_value(args);
  if (!value) return false;
  std::string text(*value);
  forget_word(*value);
  session_key = std::stoull(text, nullptr, 16);
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(text.data()), text.size());
  return true;
}

bool Tessaret::text_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) input_path = *value;
  return value.has_value();
}

bool Tessaret::text2_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) output_path = *value;
  return value.has_value();
}

bool Tessaret::encrypt_param(ArgList& args) {
  args.pop_front();
  do_encrypt = true;
  do_decrypt = false;
  return true;
}

bool Tessaret::decrypt_param(ArgList& args) {
  args.pop_front();
  do_encrypt = false;
  do_decrypt = true;
  return true;
}

bool Tessaret::io_config_param(ArgList& args) {
  args.pop_front();
  if (args.empty() || args.front().size() < 2) return false;
  io_config_given = true;
  return parse_io_config(args, args.front());
}

bool Tessaret::io_config_short_form(ArgList& args) {
  io_config_given = true;
  return parse_io_config(args, args.front().substr(1));
}

// A key read from the terminal or a file later keeps the key size known here.
bool Tessaret::key_param(ArgList& args) {
  args.pop_front();
  if (args.empty()) return false;
  const std::string_view value = args.front();
  if (value == "-") {
    key_source.emplace(terminal_source());
    key_source_bits = key_bits;
  } else {
    key_source.reset();
    const bool fits = set_key(value, key_bits);
    forget_word(value);
    if (!fits) return false;
  }
  keys_available = 1;
  key_index = 0;
  pool_size = 1;
  args.pop_front();
  return true;
}

bool Tessaret::key_file_param(ArgList& args) {
  const auto value = take_value(args);
  if (!value) return false;
  key_source = *value;
  key_source_bits = key_bits;
  keys_available = 1;
  key_index = 0;
  pool_size = 1;
  return true;
}

bool Tessaret::set_key(std::string_view hex, int32_t bits) {
  wipe(key_pool);
  return from_hex_string(hex, key_pool) == static_cast<size_t>(bits / 8);
}

bool Tessaret::pool_param(ArgList& args) {
  args.pop_front();
  if (args.empty()) return false;
  const std::string_view value = args.front();
  int64_t count = starts_number(value) ? std::stoll(std::string(value)) : 1;
  if (value.find('k') != std::string_view::npos) {
    // A count that 1024 would carry out of 64 bits is refused like any bad value.
    if (count > kMaxKibiCount || count < -kMaxKibiCount) return false;
    count *= 1024;
  }
  pool_size = count;
  args.pop_front();
  return true;
}

bool Tessaret::stdout_param(ArgList& args) {
  const auto value = take_value(args);
  if (!value) return false;
  styles["s"] = *value;
  key_style_given = true;
  return true;
}

bool Tessaret::crypto_param(ArgList& args) {
  const auto value = take_value(args);
  if (!value) return false;
  // Any other word is kept as 0, which a crypt operation refuses.
  const CipherChoice* choice = find_cipher_choice(*value);
  crypto_choice = choice ? choice->choice : 0;
  crypto_choice_given = true;
  return true;
}

bool Tessaret::number_param(ArgList& args) {
  args.pop_front();
  if (args.empty()) return false;
  const std::string value(args.front());
  errno = 0;
  const long long number = std::strtoll(value.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  key_index = number;
  args.pop_front();
  return true;
}

// A level from 0 to 3; the message of any other value says what -work takes.
bool Tessaret::work_param(ArgList& args) {
  const std::string option(args.front());
  const auto value = take_value(args);
  if (!value || value->size() != 1 || (*value)[0] < '0' || (*value)[0] > '3') {
    throw std::invalid_argument("Bad switch: " + option + " takes a level: 0, 1, 2 or 3");
  }
  work_level = (*value)[0] - '0';
  return true;
}

void Tessaret::set_mode(std::string_view name) {
  mode_name = name.empty() ? "lowxor" : name;
  const auto found = mode_names.find(mode_name);
  if (found != mode_names.end()) {
    mode = found->second;
    pixels_per_key = pixels_per_key_for(mode, key_bits);
    return;
  }
  mode = Mode::none;
  if (name != "*") throw std::invalid_argument("Unknown mode " + shown_name_word(name));
}

void Tessaret::set_pin(std::string_view text) {
  pin.assign(text.data(), text.size());
  pin_digits.clear();
  if (text.size() >= 6) {
    for (const char c : text.substr(text.size() - 6)) {
      pin_digits.push_back(std::min(static_cast<unsigned char>(c) & 0x0F, 9));
    }
  } else if (text != "*") {
    throw std::invalid_argument("Pin not present or < 6 characters");
  }
}

// Only the six meaningful codes are taken: "-x Ff" or "-x fF" is a typo that
// would otherwise read standard input, or write nothing, without a word.
bool Tessaret::parse_io_config(ArgList& args, std::string_view setting) {
  const size_t colon = setting.find(':');
  const std::string_view code = setting.substr(0, colon);
  const bool known = code.size() == 2 && (code[0] == '0' || code[0] == 'f') &&
                     (code[1] == '1' || code[1] == '_' || code[1] == 'f');
  if (!known) return false;
  io_config = code;
  eod_marker = colon == std::string_view::npos ? kDefaultEodMarker : setting.substr(colon + 1);
  args.pop_front();
  return true;
}

}  // namespace jorv
