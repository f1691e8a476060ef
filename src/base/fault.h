// SPDX-License-Identifier: Apache-2.0
// Faults with a kind: an error stays an exception of a standard kind with its
// fixed message, and carries the kind of fault it reports beside a hint, the
// one line that tells the user what to check or do. One table (fault.cpp)
// gives each kind its exact message and its hint, so that nothing has to
// recognise an error by its text or by another library's exception type.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace jorv {

// The kinds of fault that the program tells apart.
enum class Fault {
  none,                 // a fault with no kind of its own
  no_iv,                // a container whose start holds no IV text
  container_too_short,  // a raw container shorter than its IV text and tag
  iv_text_cut,          // the input ended inside a container's IV text
  empty_container,      // nothing at all to decrypt
  base64_length,        // base64 text whose length is not a multiple of 4
  not_base64,           // text to encrypt that is not base64
  crypto_misfit,        // -crypto names a choice the container's IV text rules out
  tag_mismatch,         // a tag that does not verify: wrong key or changed container
  key_length,           // a key of a length the cipher does not take
  spool_failed,         // no room to keep an input that cannot be read twice
  unreadable_image,     // an image that could not be loaded
  image_memory,         // an image whose pixels or decoder find no memory
  pool_too_large,       // a pool the images cannot fill
  work_memory,          // the memory of a -work level cannot be had
  command_line,         // a command line the program cannot run
  age_no_match,         // no identity given opens the age file
  age_header,           // an age file whose header breaks the format
  age_header_mac,       // an age header changed after it was written
  age_armor,            // armored age text that breaks its strict form
  age_payload,          // an age payload cut, damaged or followed by more
  age_crypto_misfit,    // -crypto names a choice of the other containers for an age file
  not_age,         // -crypto age, or no key but age identities, for an input that is no age file
  no_value,        // an option at the end of the command line, without its value
  unknown_mode,    // -mode names no mode
  unknown_crypto,  // -crypto names no cipher choice
  output_closed,   // standard output's reader went away (a closed pipe)
  marker_missing,  // container lines of the wrong length with no end-of-data marker
};

// The kind and the hint an error carries beside its message.
class Hint {
 public:
  Hint(Fault fault, std::string text) : fault_(fault), text_(std::move(text)) {}
  virtual ~Hint() = default;
  Fault fault() const { return fault_; }
  // The hint given where the fault was found; empty when the table's serves.
  const std::string& hint() const { return text_; }

 private:
  Fault fault_;
  std::string text_;
};

// A standard error of the kind `Error` (std::domain_error, ...) that carries
// a fault kind and a hint. Caught as `Error` or as std::exception like any
// other.
template <class Error>
class Hinted : public Error, public Hint {
 public:
  Hinted(Fault fault, const std::string& message, std::string hint = {})
      : Error(message), Hint(fault, std::move(hint)) {}
  Hinted(const std::string& message, std::string hint)
      : Hinted(Fault::none, message, std::move(hint)) {}
};

// The kind of the fault `e` reports: Fault::none unless it carries one.
Fault fault_of(const std::exception& e);

// The message and the hint of `fault` from the table, each "{}" in them
// replaced by the next of `args` in turn, the message's first. The hint is
// empty where the table's depends on the run (fault_hint).
struct FaultTexts {
  std::string message, hint;
};
FaultTexts fault_texts(Fault fault, std::initializer_list<std::string_view> args = {});

// Throws Hinted<Error> for `fault` with the table's texts, filled by `args`.
template <class Error>
[[noreturn]] void raise(Fault fault, std::initializer_list<std::string_view> args = {}) {
  FaultTexts texts = fault_texts(fault, args);
  throw Hinted<Error>(fault, texts.message, std::move(texts.hint));
}

// What the table's hint of a fault may depend on: the run's operation and
// what made its key.
struct FaultContext {
  bool encrypting = false;
  bool decrypting = false;
  bool key_from_images = false;  // false: the key was given with -key
  bool crypto_given = false;     // -crypto was on the command line
  int32_t key_bits = 256;
  bool xchacha = false;  // the crypto choice has an XChaCha20-Poly1305 layer (x, ax)
};

// The table's hint for a fault of the kind `fault` in `context`.
std::string table_hint(Fault fault, const FaultContext& context);

// The hint for `e`: the one it carries, else the table's for its kind in
// `context` (none without one). Empty when there is nothing to say.
std::string fault_hint(const std::exception& e, const FaultContext* context);

}  // namespace jorv
