// SPDX-License-Identifier: Apache-2.0
// The option handlers: each takes its option word and value from the front of
// the argument list and stores the value in the run record.
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "app/numbers.h"
#include "app/shown_words.h"
#include "app/tessaret.h"
#include "base/fault.h"
#include "crypt/container.h"
#include "crypt/encoding.h"

namespace jorv {
namespace {

// A number option as its refusals describe it, and the numbers it takes.
struct NumberOption {
  std::string_view long_word;  // the option's name in messages, beside a short word typed
  std::string_view takes;      // what it takes, with examples
  int64_t min = std::numeric_limits<int64_t>::min();  // beyond min and max: out of range
  int64_t max = std::numeric_limits<int64_t>::max();
  std::span<const int64_t> only = {};  // the numbers it takes, when not every one in range
  bool count = false;                  // a number of keys: see read_count
  std::string_view note = {};          // said of a value with no number in it
};

constexpr int64_t kKeySizes[] = {96, 128, 192, 256};

// A new number option is one more line here and a handler that calls
// take_number.
constexpr NumberOption kKeySize{.long_word = "-aes",
                                .takes = "a key size in bits: 96, 128, 192 or 256",
                                .min = std::numeric_limits<int32_t>::min(),
                                .max = std::numeric_limits<int32_t>::max(),
                                .only = kKeySizes};
constexpr NumberOption kPoolSize{
    .long_word = "-pool",
    .takes = "a number of keys (1024, 4k; 0 for as many as the images allow)",
    .count = true,
    .note = "the output file is -output, -u"};
constexpr NumberOption kKeyIndex{
    .long_word = "-key-index",
    .takes = "a key index, a whole number such as 7 (-1 for the one the PIN selects)"};
constexpr NumberOption kSessionKey{
    .long_word = "-session-key", .takes = "a hexadecimal number of up to 16 digits (5eed, 0x5eed)"};

// Takes the option word off the list and returns the value after it, if any.
std::optional<std::string_view> take_value(Tessaret::ArgList& args) {
  args.pop_front();
  if (args.empty()) return std::nullopt;
  const std::string_view value = args.front();
  args.pop_front();
  return value;
}

// The option word as typed, and its long name beside a short word: "-o (-pool)".
std::string option_named(std::string_view word, std::string_view long_word) {
  std::string text(word);
  if (table_word(word) != long_word) text.append(" (").append(long_word).append(")");
  return text;
}

// "Bad switch: -o (-pool) takes ..., not "doc.enc" (the output file is ...)";
// `fault` is none for a number the option does not take. A number out of
// range (a long run of digits) and a secret value are not repeated.
std::string number_refusal(std::string_view word, const NumberOption& option,
                           std::optional<std::string_view> shown_value, NumberFault fault) {
  std::string text = "Bad switch: " + option_named(word, option.long_word) + " takes ";
  text.append(option.takes);
  if (fault == NumberFault::out_of_range) {
    text.append("; the value given is out of range");
  } else if (!shown_value) {
    text.append("; the value given does not start with one");
  } else {
    text.append(", not \"").append(shown_name_word(*shown_value)).append("\"");
  }
  if (fault == NumberFault::no_number && !option.note.empty()) {
    text.append(" (").append(option.note).append(")");
  }
  return text;
}

[[noreturn]] void refuse_number(std::string_view word, const NumberOption& option,
                                std::optional<std::string_view> shown_value, NumberFault fault) {
  const std::string text = number_refusal(word, option, shown_value, fault);
  if (fault == NumberFault::out_of_range) throw std::out_of_range(text);
  throw std::invalid_argument(text);
}

// A number of keys: a number at the very start of the value, times 1024 when
// the value holds a "k" anywhere; "k" alone is 1024.
NumberRead<int64_t> read_count(std::string_view value) {
  if (value == "k") return {1024, NumberFault::none};
  if (!starts_number(value)) return {0, NumberFault::no_number};
  const NumberRead<int64_t> read = read_decimal(value);
  if (read.fault != NumberFault::none || value.find('k') == std::string_view::npos) return read;
  return times_kibi(read.value);
}

// Takes the option word and its number off the list; nothing when no value
// follows. Throws, naming the option and what it takes, for a value with no
// number at its start or one that runs on into "." or "/"
// (std::invalid_argument), a number out of the option's range
// (std::out_of_range), or one it does not take (std::invalid_argument).
std::optional<int64_t> take_number(Tessaret::ArgList& args, const NumberOption& option) {
  const std::string_view word = args.front();
  const auto value = take_value(args);
  if (!value) return std::nullopt;
  // "-o 2024.enc" is a file name, not 2024 keys with a note after them.
  if (runs_into_name(*value, read_decimal(*value).length)) {
    refuse_number(word, option, value, NumberFault::no_number);
  }
  const NumberRead<int64_t> read = option.count ? read_count(*value) : read_decimal(*value);
  if (read.fault != NumberFault::none) refuse_number(word, option, value, read.fault);
  if (read.value < option.min || read.value > option.max) {
    refuse_number(word, option, value, NumberFault::out_of_range);
  }
  if (!option.only.empty() &&
      std::find(option.only.begin(), option.only.end(), read.value) == option.only.end()) {
    refuse_number(word, option, value, NumberFault::none);
  }
  return read.value;
}

// Refuses a key style the grammar cannot read, with the grammar and examples.
void check_key_style(std::string_view word, std::string_view style) {
  const NumberFault fault = key_style_fault(style);
  if (fault == NumberFault::none) return;
  const std::string text =
      "Bad switch: " + option_named(word, "-stdout") + " takes a key style, " +
      std::string(kKeyStyleGrammar) +
      (fault == NumberFault::out_of_range ? "; a number in the value given is out of range"
                                          : ", not \"" + shown_name_word(style) + "\"");
  const std::string hint =
      "-s h, -s b or -s r shows the selected key in hexadecimal, binary digits or base64; -s 0:4h "
      "the first four keys; -s -1:1h the last; a k after a number multiplies it by 1024.";
  if (fault == NumberFault::out_of_range) throw Hinted<std::out_of_range>(text, hint);
  throw Hinted<std::invalid_argument>(text, hint);
}

// For a -key that is not exactly the digits of the key size known at that
// point, saying what is wrong (`fault`). The key itself is never shown.
std::string key_length_refusal(std::string_view word, int32_t bits, std::string_view fault) {
  const std::string digits = std::to_string(bits / 4);
  return "Bad switch: " + option_named(word, "-key") + " takes " + digits +
         " hexadecimal digits for a " + std::to_string(bits) +
         "-bit key (-aes before it sets another size); the key given is not " + digits +
         " hexadecimal digits: " + std::string(fault);
}

constexpr const char* kEncryptOrDecrypt =
    "-encrypt (-e) and -decrypt (-d) cannot go together: a run encrypts or decrypts, not both.";

constexpr const char* kIdentityOrRecipient =
    "-age-identity and -age-recipient cannot go together: the identity's first line holds the "
    "recipient.";

constexpr const char* kPluginOrOther =
    "-age-plugin cannot go with -age-identity or -age-recipient: the identity file's first line "
    "holds the recipient.";

bool take_age_output(Tessaret& t, Tessaret::ArgList& args, AgeOutput output) {
  args.pop_front();
  if (t.age_output != AgeOutput::none && t.age_output != output) {
    const bool plugin = output == AgeOutput::plugin || t.age_output == AgeOutput::plugin;
    throw std::invalid_argument(plugin ? kPluginOrOther : kIdentityOrRecipient);
  }
  t.age_output = output;
  return true;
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
  const auto bits = take_number(args, kKeySize);
  if (bits) key_bits = static_cast<int32_t>(*bits);
  return bits.has_value();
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

// "-" is standard input, whose first line is read and no more: what follows
// stays for the input to encrypt.
bool Tessaret::pin_file_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) pin_source = *value == "-" ? std::string("/dev/stdin") : std::string(*value);
  return value.has_value();
}

bool Tessaret::session_key_param(ArgList& args) {
  const std::string_view word = args.front();
  const auto value = take_value(args);
  if (!value) return false;
  const NumberRead<uint64_t> read = read_hexadecimal(*value);
  forget_word(*value);
  if (read.fault != NumberFault::none) refuse_number(word, kSessionKey, std::nullopt, read.fault);
  session_key = read.value;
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
  if (do_decrypt) throw std::invalid_argument(kEncryptOrDecrypt);
  do_encrypt = true;
  return true;
}

bool Tessaret::decrypt_param(ArgList& args) {
  args.pop_front();
  if (do_encrypt) throw std::invalid_argument(kEncryptOrDecrypt);
  do_decrypt = true;
  return true;
}

bool Tessaret::quiet_param(ArgList& args) {
  args.pop_front();
  quiet = true;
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
  return parse_io_config(args, table_word(args.front()).substr(1));
}

// A key read from the terminal or a file later keeps the key size known here.
bool Tessaret::key_param(ArgList& args) {
  const std::string_view word = args.front();
  args.pop_front();
  if (args.empty()) return false;
  const std::string_view value = args.front();
  if (value == "-") {
    key_source.emplace(terminal_source());
    key_source_bits = key_bits;
  } else {
    key_source.reset();
    const auto fault = set_key(value, key_bits);
    forget_word(value);
    if (fault) throw std::invalid_argument(key_length_refusal(word, key_bits, *fault));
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

std::optional<std::string> Tessaret::set_key(std::string_view hex, int32_t bits) {
  wipe(key_pool);
  auto fault = hex_digits_fault(hex, static_cast<size_t>(bits / 8));
  if (!fault) from_hex_string(hex, key_pool);
  return fault;
}

bool Tessaret::pool_param(ArgList& args) {
  const auto count = take_number(args, kPoolSize);
  if (count) pool_size = *count;
  return count.has_value();
}

bool Tessaret::stdout_param(ArgList& args) {
  const std::string_view word = args.front();
  const auto value = take_value(args);
  if (!value) return false;
  check_key_style(word, *value);
  styles.stdout_style = *value;
  key_style_given = true;
  return true;
}

// Checked at once, as -mode is: a misspelt choice is refused even in a run
// that encrypts nothing.
bool Tessaret::crypto_param(ArgList& args) {
  const std::string_view word = args.front();
  const auto value = take_value(args);
  if (!value) return false;
  // An age file uses one key, as AES-GCM does.
  age_container = *value == kAgeCryptoWord;
  const CipherChoice* choice = find_cipher_choice(*value);
  if (!choice && !age_container) {
    raise<std::invalid_argument>(Fault::unknown_crypto,
                                 {option_named(word, "-crypto"), shown_name_word(*value)});
  }
  crypto_choice = age_container ? CryptoChoice::aes_gcm : choice->choice;
  crypto_choice_given = true;
  return true;
}

// Repeated, each adds one: a refused recipient stops the run before anything is read.
bool Tessaret::age_to_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) age_recipients.push_back(parse_age_recipient(*value));
  return value.has_value();
}

// Repeated, each adds a file; they are read with the other secrets.
bool Tessaret::age_keys_param(ArgList& args) {
  const auto value = take_value(args);
  if (value) age_key_files.emplace_back(*value);
  return value.has_value();
}

bool Tessaret::number_param(ArgList& args) {
  const auto index = take_number(args, kKeyIndex);
  if (index) key_index = *index;
  return index.has_value();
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

bool Tessaret::age_identity_param(ArgList& args) {
  return take_age_output(*this, args, AgeOutput::identity);
}

bool Tessaret::age_recipient_param(ArgList& args) {
  return take_age_output(*this, args, AgeOutput::recipient);
}

bool Tessaret::age_plugin_param(ArgList& args) {
  return take_age_output(*this, args, AgeOutput::plugin);
}

void Tessaret::set_mode(std::string_view name) {
  mode_name = name.empty() ? "lowxor" : name;
  survey = with_mode_survey(survey, name == "*");
  const auto found = mode_names.find(mode_name);
  if (found != mode_names.end()) {
    mode = found->second;
    mode_key_bits = key_bits;
    pixels_per_key = pixels_per_key_for(mode, key_bits);
    return;
  }
  mode = Mode::none;
  if (name != "*") raise<std::invalid_argument>(Fault::unknown_mode, {shown_name_word(name)});
}

void Tessaret::set_pin(std::string_view text) {
  pin.assign(text.data(), text.size());
  survey = with_pin_survey(survey, text == "*");
  pin_digits.clear();
  if (text.size() >= 6) {
    const PinDigits digits = pin_digits_of(text);
    pin_digits.assign(digits.begin(), digits.end());
  } else if (text != "*") {
    throw std::invalid_argument(std::string(kShortPin));
  }
}

// Only the six meaningful codes are taken: "-x Ff" or "-x fF" is a typo that
// would otherwise read standard input, or write nothing, without a word.
bool Tessaret::parse_io_config(ArgList& args, std::string_view setting) {
  const size_t colon = setting.find(':');
  const auto config = IoConfig::from_code(setting.substr(0, colon));
  if (!config) return false;
  io_config = *config;
  eod_marker = colon == std::string_view::npos ? kDefaultEodMarker : setting.substr(colon + 1);
  args.pop_front();
  return true;
}

}  // namespace jorv
