// SPDX-License-Identifier: Apache-2.0
// The table of faults: each kind's exact message and its hint. Messages are
// what users and their scripts see, so they stay as they are.
#include "base/fault.h"

#include <new>

namespace jorv {
namespace {

// A key made from images depends on every setting that went into it.
std::string decryption_hint(const FaultContext& c) {
  // An empty string means no hint: the advice below is about matching an earlier encryption, so it
  // applies to decryption alone. run_hint gets here through the tag_mismatch row.
  if (!c.decrypting) return "";
  // Without -crypto the container chose the cipher; a -crypto given must match.
  if (!c.key_from_images) {
    // With -key, no image or PIN went into the key, so the list is short. Both endings have to
    // read on into the same closing words, as in "(-key) and -aes as when encrypting".
    return std::string("decryption needs the same key (-key)") +
           (c.crypto_given ? ", -aes and -crypto" : " and -aes") +
           " as when encrypting, and the container exactly as it was written.";
  }
  // The "and" of the list sits in the conditional ending, because the last item changes: ",
  // -session-key, -work and -crypto" or ", -session-key and -work".
  return std::string(
             "decryption needs everything that made the key to match: the PIN; the same images "
             "with byte-identical pixels (a re-saved or edited photo is a different key), the "
             "first image in first place; and the same -mode, -aes, -pool, -key-index, -factor") +
         (c.crypto_given ? ", -session-key, -work and -crypto" : ", -session-key and -work") +
         " as when encrypting. A damaged or cut container fails the same way.";
}

// Serves the key_length row, whose fixed hints are empty because the advice turns on the key's
// bits and the cipher choice.
std::string key_length_hint(const FaultContext& c) {
  // Tested before xchacha: 96 bits with -crypto x meets both conditions, and this text covers
  // both, since it names 256 for x and ax.
  if (c.key_bits == 96) {
    return "96-bit keys (-aes 96) can be harvested and shown but cannot encrypt or decrypt: use "
           "-aes 128, 192 or 256 (256 for -crypto x and ax).";
  }
  // Reached with a length other than 96, for example 128 bits under -crypto ax. The text offers
  // two ways out: a longer key, or the cipher that takes the shorter one.
  if (c.xchacha) {
    return "-crypto x and ax take 256-bit keys only: use -aes 256 (the default), or -crypto a for "
           "AES-GCM with 128- or 192-bit keys.";
  }
  // For the remaining cases the message, which names the length, has to be enough.
  return "";
}

// One kind's texts. `message` and `hint` are filled where the fault is
// found: each "{}" takes the next argument, the message's first. A fault
// raised without the table's hint gets `decrypting` or `encrypting` by the
// run's operation, or what `from_run` says of the run.
struct FaultText {
  // What text_of searches by. A second row for the same kind would not be reached, as the first
  // match wins.
  Fault kind;
  // Views of string literals, which last as long as the program, so the rows can be constexpr and
  // own nothing. Where hint is empty, an error from raise carries none and fault_hint turns to
  // run_hint.
  std::string_view message, hint, decrypting, encrypting;
  // When set, it wins over both operation texts. The default lets the other rows leave it out.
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
    {Fault::image_memory, "Not enough memory to read {}: it needs {} bytes.",
     "the pixels of every image are held in memory while keys are made: free some memory, raise "
     "the limit (ulimit -v, the control group's memory.max), or use smaller images.",
     "", ""},
    {Fault::pool_too_large, "Need more pixels than available to satisfy entropy request!", "",
     "", ""},  // the hint gives the images' pixels and the largest pool
    {Fault::work_memory, "Work level {} needs more memory than could be had.",
     "-work {} needs that memory for each PIN: free some, or run where there is more. The level "
     "is part of the key: a file made with -work {} opens only with -work {}.",
     "", ""},
    {Fault::command_line, "{}", "", "", ""},  // the option and the value say what is wrong
    // The age engine's message says what it found.
    {Fault::age_no_match, "{}",
     "the file opens only with an identity it was encrypted to. The photograph's identity "
     "depends on everything that made the key: a different PIN, image or option (-mode, -aes, "
     "-pool, -key-index, -factor, -session-key, -work) makes a different identity; -age-keys FILE "
     "adds the identities of an age identity file.",
     "", ""},
    {Fault::age_header, "{}",
     "the age header (the lines before the payload) breaks the age format: the file was cut or "
     "changed, or was not written by an age tool.",
     "", ""},
    {Fault::age_header_mac, "{}",
     "an identity opened the file key, but the header's MAC does not match: the header was "
     "changed after it was written.",
     "", ""},
    {Fault::age_armor, "{}",
     "armored age text is the lines between -----BEGIN AGE ENCRYPTED FILE----- and -----END AGE "
     "ENCRYPTED FILE-----, base64 in lines of 64 characters: this text was cut or changed.",
     "", ""},
    {Fault::age_payload, "{}",
     "the age file was cut short or damaged after its header: a pipe or a terminal received only "
     "the chunks that verified, and a file target was left as it was.",
     "", ""},
    {Fault::age_crypto_misfit, "-crypto {} does not fit an age file",
     "an age file says what it is: leave -crypto out when decrypting (or give -crypto age).", "",
     ""},
    {Fault::not_age, "The input is not an age file: {}",
     "age files start with the line age-encryption.org/v1, or with -----BEGIN AGE ENCRYPTED "
     "FILE----- when armored.",
     "", ""},
    {Fault::no_value, "Bad switch: {} needs a value, and none follows it",
     "an option's value is the next word (-pin-file pin.txt, --pin-file pin.txt, "
     "--pin-file=pin.txt); tessaret --help lists what each option takes.",
     "", ""},
    {Fault::unknown_mode, "Unknown mode {}",
     "the modes are lowxor (the default) and pixelxor, whose keys are uniform, and lowmerge, "
     "product, colorcode and simplepix, whose keys are biased; -mode '*' surveys all six.",
     "", ""},
    {Fault::unknown_crypto, "Bad switch: {} takes a, x, ax or age, not \"{}\"", "", "", ""},
    {Fault::output_closed, "{}", "", "", ""},  // ends the run as SIGPIPE would: never shown
    {Fault::marker_missing, "Input data size is not a multiple of 4",
     "the input holds no end-of-data marker line \"{}\", so its last line was read as base64: "
     "it was cut, or written with -x 01:MARKER, which opens with the same marker (-x 01:MARKER, "
     "or -x 0f:MARKER to write a file).",
     "", ""},
};
// clang-format on

const FaultText& text_of(Fault kind) {
  // Matches by kind and not by position, so the rows need not follow the order of the enum.
  for (const FaultText& text : kFaults) {
    if (text.kind == kind) return text;
  }
  // A kind with no row falls back to the Fault::none row, which must therefore stay first: its
  // message "{}" gives the first argument as it is, and its hints are empty.
  return kFaults[0];
}

// `pattern` with each "{}" replaced by the next argument from `next`.
std::string filled(std::string_view pattern, const std::string_view*& next,
                   const std::string_view* end) {
  // next is taken by reference and moves on with each argument used, so a second call carries on
  // where the first one stopped.
  std::string text;
  // Cuts the pattern from the front. For "Unknown mode {}" and the argument abc, the first pass
  // appends "Unknown mode " and abc, and the pattern left is empty, which ends the loop. Inserted
  // text is not searched again, so a "{}" inside an argument stays as it is.
  for (size_t at; (at = pattern.find("{}")) != std::string_view::npos;) {
    text.append(pattern.substr(0, at));
    // Once the arguments are used up, a placeholder becomes nothing. Surplus arguments are
    // ignored.
    if (next != end) text.append(*next++);
    pattern.remove_prefix(at + 2);
  }
  return text.append(pattern);
}

// The hint a kind's table row gives for the run's operation.
std::string run_hint(const FaultText& text, const FaultContext& context) {
  // Goes first because the rows that set from_run leave both operation texts empty.
  if (text.from_run) return text.from_run(context);
  if (context.decrypting) return std::string(text.decrypting);
  if (context.encrypting) return std::string(text.encrypting);
  return "";
}

}  // namespace

Fault fault_of(const std::exception& e) {
  // Hint does not derive from std::exception, so this casts sideways at run time, from one base of
  // a Hinted object to the other. It gives null for an error that is not a Hint.
  const auto* hinted = dynamic_cast<const Hint*>(&e);
  return hinted ? hinted->fault() : Fault::none;
}

// The arguments form one flat list, the message's and then the hint's. The work_memory row takes
// four, one for the message and three for the hint, so a value that appears in both is passed
// again.
FaultTexts fault_texts(Fault fault, std::initializer_list<std::string_view> args) {
  const FaultText& text = text_of(fault);
  const std::string_view* next = args.begin();
  // Has to be complete before the hint is filled, since both advance next. In the crypto_misfit
  // row the message uses the first two arguments and the hint starts at the third.
  std::string message = filled(text.message, next, args.end());
  return {std::move(message), filled(text.hint, next, args.end())};
}

// Tries the most specific source first: the hint the error carries, then the advice on memory,
// then the table's text for the run.
std::string fault_hint(const std::exception& e, const FaultContext* context) {
  const auto* hinted = dynamic_cast<const Hint*>(&e);
  if (hinted && !hinted->hint().empty()) return hinted->hint();
  // Stands before the test for a missing Hint, because a plain std::bad_alloc carries none. It
  // needs no context either.
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    return "the system refused the memory this run needs: large images need the most.";
  }
  // A null context is allowed and gives no hint here. Past this line both pointers can be
  // dereferenced.
  if (!hinted || !context) return "";
  // raise has already put the row's fixed hint, with its arguments filled in, into the error, so
  // the texts that depend on the run are what is left to try.
  return run_hint(text_of(hinted->fault()), *context);
}

// Works from a kind with no exception at hand, so it has to look at the row's fixed hint itself
// before it turns to the run's texts.
std::string table_hint(Fault fault, const FaultContext& context) {
  const FaultText& text = text_of(fault);
  return text.hint.empty() ? run_hint(text, context) : std::string(text.hint);
}

}  // namespace jorv
