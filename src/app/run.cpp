// SPDX-License-Identifier: Apache-2.0

#include "app/run.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/warnings.h"
#include "crypt/container.h"
#include "crypt/streamed_output.h"
#include "files/file_access.h"
#include "files/standard_streams.h"
#include "harvest/weak_pool.h"

namespace jorv {
namespace {

constexpr std::string_view kWeakKeyAdvice =
    "Choose a photograph with more detail, or give more images.";

// Why the keys an encryption would use (the selected one, and the next for
// the outer layer of the cascade) are too weak to encrypt with, if they are.
std::optional<std::string_view> weakness(const Tessaret& t) {
  const auto key_bytes = static_cast<size_t>(t.key_bits / 8);
  const auto keys = std::min<uint64_t>(t.pool_size, t.key_pool.size() / key_bytes);
  const auto selected = static_cast<uint64_t>(t.key_index);
  if (keys == 0 || selected >= keys) return std::nullopt;
  std::vector<uint64_t> used = {selected};
  if (t.crypto_choice == CryptoChoice::cascade) used.push_back((selected + 1) % keys);
  return weak_pool_reason(std::span(t.key_pool.data(), keys * key_bytes), key_bytes, used);
}

// Refuses an encryption with weak keys before anything is read or written;
// anything else (decryption too: stored files must open) only warns.
std::optional<std::string_view> check_weakness(const Tessaret& t) {
  const auto reason = weakness(t);
  if (reason && t.do_encrypt) {
    throw std::domain_error("Refusing to encrypt: " + std::string(*reason) + ". " +
                            std::string(kWeakKeyAdvice));
  }
  return reason;
}

int64_t milliseconds(std::chrono::nanoseconds d) { return d.count() / 1'000'000; }
int64_t microseconds(std::chrono::nanoseconds d) { return d.count() / 1'000; }

// A crypt run keeps the key off standard output unless -stdout asked for it:
// there it would end up beside the ciphertext, or in front of it.
bool shows_key(const Tessaret& t) { return t.key_style_given || !(t.do_encrypt || t.do_decrypt); }

// A run whose key is kept for later: an encryption, or an age identity or
// recipient.
bool keeps_key(const Tessaret& t) { return t.do_encrypt || t.age_output != AgeOutput::none; }

// Said even with -quiet, before the key is used: what the PIN and the pool
// are worth, where that is less than they seem.
void warn_of_weak_derivation(const Tessaret& t) {
  if (!keeps_key(t)) return;
  if (const auto warning = pin_digits_warning(std::string_view(t.pin), t.work_level)) {
    std::cerr << *warning << std::endl;
  }
  const auto key_bytes = static_cast<size_t>(t.key_bits / 8);
  const auto keys = std::min<uint64_t>(t.pool_size, t.key_pool.size() / key_bytes);
  const auto bias = measure_pool_bias(std::span(t.key_pool.data(), keys * key_bytes));
  if (const auto warning = pool_bias_warning(t.mode_name, bias)) std::cerr << *warning << std::endl;
}

// A secret key printed into a file that other users can read.
void warn_of_readable_key_output(const Tessaret& t) {
  const bool secret =
      t.age_output == AgeOutput::identity || (t.age_output == AgeOutput::none && shows_key(t));
  if (!secret) return;
  if (const auto mode = others_may_read(STDOUT_FILENO)) {
    std::cerr << readable_secret_warning("standard output, a file that now holds a secret key,",
                                         *mode)
              << std::endl;
  }
}

void report_harvest(Tessaret& t) {
  t.harvest();
  const auto weak = check_weakness(t);
  warn_of_weak_derivation(t);
  std::ostream& report = t.report();
  // An index made of the PIN's digits would tell three of them.
  if (t.key_index_from_pin) {
    report << "Selected key=***" << std::endl;
  } else {
    report << "Selected key=" << t.key_index << std::endl;
  }
  warn_of_readable_key_output(t);
  if (t.age_output != AgeOutput::none) {
    print_age_output(t);
  } else if (shows_key(t)) {
    format_output(t);
  }
  report << "Image decode time=" << milliseconds(t.decode_time) << "ms" << std::endl;
  report << "Image hash time=" << milliseconds(t.hash_time) << "ms" << std::endl;
  report << "Key harvest time=" << microseconds(t.harvest_time) << "mus" << std::endl;
  if (t.work_level > 0) {
    report << "PIN work time=" << milliseconds(t.work_time) << "ms" << std::endl;
  }
  report << "PRNG duplicates=" << t.prng_duplicates << " in " << t.visited.size() << " pixels"
         << std::endl;
  if (weak) std::cerr << "Warning: weak keys: " << *weak << ". " << kWeakKeyAdvice << std::endl;
}

// What a crypt run reads from standard input, when it does.
std::optional<std::string_view> standard_input_read(const Tessaret& t) {
  if (t.io_config.input == InputForm::file) {
    if (t.input_path != kStandardStream) return std::nullopt;
    return t.do_encrypt ? "the plaintext" : "the container";
  }
  return t.do_encrypt ? "the plaintext as base64 text lines"
                      : "the container's text lines (IV, base64 data, end marker)";
}

// Said even with -quiet: a run that reads a terminal would otherwise wait
// without a word, as when -f doc.txt was typed for a file.
void say_when_reading_a_terminal(const Tessaret& t) {
  const auto what = standard_input_read(t);
  if (!what || ::isatty(STDIN_FILENO) != 1) return;
  std::cerr << "Reading " << *what
            << " from the terminal: end with Ctrl-D at the start of a line (-t FILE reads a "
               "file instead)."
            << std::endl;
}

// A standard stream that was closed when the program started is /dev/null
// now: a run that reads or writes it is refused before it starts, rather
// than sending its result nowhere.
void refuse_closed_streams(const Tessaret& t) {
  const bool crypt = t.do_encrypt || t.do_decrypt;
  if (crypt && standard_input_read(t)) require_standard_input();
  const OutputForm form = t.io_config.output;
  const bool printed = form == OutputForm::text_stdout ||
                       (form == OutputForm::file && t.output_path == kStandardStream);
  if (shows_key(t) || (crypt && printed)) require_standard_output();
}

}  // namespace

void Tessaret::dump_ent(const EntStats& stats, Hdr hdr, std::optional<std::string_view> label) {
  constexpr EntRows kRows[] = {EntRows::values, EntRows::header_and_values, EntRows::header_only};
  print_ent_table(report(), stats, kRows[static_cast<int>(hdr)], label);
}

std::ostream& Tessaret::report() const {
  static std::ostream nowhere(nullptr);  // no buffer: whatever is written is dropped
  return quiet ? nowhere : std::cerr;
}

void run(Tessaret& t) {
  refuse_closed_streams(t);
  // An age file written to -age-to recipients, or opened with -age-keys
  // identities, needs no key when neither an image nor a key was given.
  if (t.key_pool.empty() && !t.age_without_key()) {
    report_harvest(t);
  } else if (t.age_output != AgeOutput::none) {
    warn_of_readable_key_output(t);
    print_age_output(t);  // of the key given
  }
  if (t.do_encrypt || t.do_decrypt) say_when_reading_a_terminal(t);
  if (t.do_encrypt) {
    t.encrypt_file_or_stream(std::nullopt, std::nullopt);
    t.report() << "File encryption time=" << milliseconds(t.encrypt_time) << "ms" << std::endl;
  } else if (t.do_decrypt) {
    t.decrypt_file_or_stream(std::nullopt, std::nullopt);
    // Without -crypto the container decided how it was read: say how.
    if (t.age_read) {
      t.report() << "Container cipher=age (X25519)" << std::endl;
    } else if (!t.crypto_choice_given && t.choice_read) {
      t.report() << "Container cipher=" << t.choice_read->name << std::endl;
    }
    t.report() << "File decryption time=" << milliseconds(t.decrypt_time) << "ms" << std::endl;
  }
}

void report_failure(const std::exception& e, const Tessaret* t) {
  // Ended by a line end wherever it goes: a log that collects several runs
  // (2>>log) would otherwise glue the next line to it.
  std::cerr << failure_hint(e, t) << "Exception: " << e.what() << std::endl;
}

}  // namespace jorv
