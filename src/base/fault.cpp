// SPDX-License-Identifier: Apache-2.0
// The table of faults: each kind's exact message and its hint. Messages are
// what users and their scripts see, so they stay as they are.
#include "base/fault.h"

#include <new>

namespace jorv {
namespace {

// A key made from images depends on every setting that went into it.
std::string decryption_hint(const FaultContext& c) {
  if (!c.decrypting) return "";
  // Without -crypto the container chose the cipher; a -crypto given must match.
  if (!c.key_from_images) {
    return std::string("decryption needs the same key (-key)") +
           (c.crypto_given ? ", -aes and -crypto" : " and -aes") +
           " as when encrypting, and the container exactly as it was written.";
  }
  return std::string(
             "decryption needs everything that made the key to match: the PIN; the same images "
             "with byte-identical pixels (a re-saved or edited photo is a different key), the "
             "first image in first place; and the same -mode, -aes, -pool, -key-index, -factor") +
         (c.crypto_given ? ", -session-key, -work and -crypto" : ", -session-key and -work") +
         " as when encrypting. A damaged or cut container fails the same way.";
}

std::string key_length_hint(const FaultContext& c) {
  if (c.key_bits == 96) {
    return "96-bit keys (-aes 96) can be harvested and shown but cannot encrypt or decrypt: use "
           "-aes 128, 192 or 256 (256 for -crypto x and ax).";
  }
  if (c.crypto_choice == 2 || c.crypto_choice == 3) {
    return "-crypto x and ax take 256-bit keys only: use -aes 256 (the default), or -crypto a for "
           "AES-GCM with 128- or 192-bit keys.";
  }
  return "";
}

// One kind's texts. `message` and `hint` are filled where the fault is
// found: each "{}" takes the next argument, the message's first. A fault
// raised without the table's hint gets `decrypting` or `encrypting` by the
// run's operation, or what `from_run` says of the run.
struct FaultText {
  Fault kind;
  std::string_view message, hint, decrypting, encrypting;
  std::string (*from_run)(const FaultContext&) = nullptr;
};

// clang-format off
constexpr FaultText kFaults[] = {
    {Fault::none, "{}", "", "", ""},
    {Fault::no_iv, "No IV supplied or derivable.", "",
     "a container starts with the 32 or 48 hexadecimal characters of its IV text: this input does "
     "not, so it is not a container sealed by this program, or its start was cut or changed.",
     ""},
    {Fault::container_too_short, "Attempting to decrypt invalid file!", "",
     "the input is shorter than any container (its IV text and a 16-byte tag at least): check "
     "that -t names the encrypted file, and that it was written whole.",
     ""},
    {Fault::iv_text_cut, "string_view::substr", "",
     "the input ended inside the container's IV text (32 or 48 hexadecimal characters at its "
     "start): it is empty, cut, or not a container sealed by this program.",
     ""},
    {Fault::empty_container, "string_view::substr",
     "the input is empty: there is no container to decrypt (-t FILE reads one from a file).", "",
     ""},
    {Fault::base64_length, "Input data size is not a multiple of 4", "",
     "the container's text form is its IV line, one base64 line and the end-of-data marker: its "
     "base64 line was cut or changed. A container written to a file with -u is raw: read it with "
     "-t FILE.",
     "without -text the input to encrypt is base64 text on standard input, whose length is a "
     "multiple of 4: this input is cut short or is not base64. Give a file with -t FILE, raw bytes "
     "from standard input with -t -, or encode it first (base64 -w0 FILE | tessaret ...)."},
    {Fault::not_base64,
     "Input to encrypt is not base64 text (A-Z, a-z, 0-9, + and /, with = only at the end).",
     "without -text, the input to encrypt is base64 text on standard input; -t - reads raw "
     "bytes from standard input (tar c docs | tessaret ... -e -t - -u - > docs.enc), -t FILE "
     "a file.",
     "", ""},
    {Fault::crypto_misfit,
     "-crypto {} does not fit this container: its IV text has {} characters",
     "a container with a {}-character IV text was sealed with {}. Leave -crypto out when "
     "decrypting and the container decides.",
     "", ""},
    {Fault::tag_mismatch, "HashVerificationFilter: message hash or MAC not valid", "", "", "",
     decryption_hint},
    {Fault::key_length, "{}: {} is not a valid key length", "", "", "", key_length_hint},
    {Fault::spool_failed,
     "Unable to {} a temporary file in {} ({}): {}; it needed {} bytes",
     "input that cannot be read twice (standard input, a FIFO) is kept in TMPDIR until it has "
     "verified when the result goes to a pipe or a terminal: point TMPDIR at a folder with room "
     "for it, give the container as a file with -t FILE, or decrypt to a file with -u FILE.",
     "", ""},
    {Fault::unreadable_image, "{}", "", "", ""},  // message and hint say which image and why
    {Fault::pool_too_large, "Need more pixels than available to satisfy entropy request!", "",
     "", ""},  // the hint gives the images' pixels and the largest pool
    {Fault::work_memory, "Work level {} needs more memory than could be had.",
     "-work {} needs that memory for each PIN: free some, or run where there is more. The level "
     "is part of the key: a file made with -work {} opens only with -work {}.",
     "", ""},
    {Fault::command_line, "{}", "", "", ""},  // the option and the value say what is wrong
};
// clang-format on

const FaultText& text_of(Fault kind) {
  for (const FaultText& text : kFaults) {
    if (text.kind == kind) return text;
  }
  return kFaults[0];
}

// `pattern` with each "{}" replaced by the next argument from `next`.
std::string filled(std::string_view pattern, const std::string_view*& next,
                   const std::string_view* end) {
  std::string text;
  for (size_t at; (at = pattern.find("{}")) != std::string_view::npos;) {
    text.append(pattern.substr(0, at));
    if (next != end) text.append(*next++);
    pattern.remove_prefix(at + 2);
  }
  return text.append(pattern);
}

}  // namespace

Fault fault_of(const std::exception& e) {
  const auto* hinted = dynamic_cast<const Hint*>(&e);
  return hinted ? hinted->fault() : Fault::none;
}

FaultTexts fault_texts(Fault fault, std::initializer_list<std::string_view> args) {
  const FaultText& text = text_of(fault);
  const std::string_view* next = args.begin();
  std::string message = filled(text.message, next, args.end());
  return {std::move(message), filled(text.hint, next, args.end())};
}

std::string fault_hint(const std::exception& e, const FaultContext* context) {
  const auto* hinted = dynamic_cast<const Hint*>(&e);
  if (hinted && !hinted->hint().empty()) return hinted->hint();
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    return "the system refused the memory this run needs: large images need the most.";
  }
  if (!hinted || !context) return "";
  const FaultText& text = text_of(hinted->fault());
  if (text.from_run) return text.from_run(*context);
  if (context->decrypting) return std::string(text.decrypting);
  if (context->encrypting) return std::string(text.encrypting);
  return "";
}

}  // namespace jorv
