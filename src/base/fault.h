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
  pool_too_large,       // a pool the images cannot fill
  work_memory,          // the memory of a -work level cannot be had
  command_line,         // a command line the program cannot run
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
  int32_t crypto_choice = 1;
};

// The hint for `e`: the one it carries, else the table's for its kind in
// `context` (none without one). Empty when there is nothing to say.
std::string fault_hint(const std::exception& e, const FaultContext* context);

}  // namespace jorv
