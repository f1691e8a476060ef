// SPDX-License-Identifier: Apache-2.0

#include "app/usage.h"

#include <cryptopp/config_ver.h>
#include <spng.h>

#include <iostream>

#include "image/jpeg_decoder.h"

#ifndef TESSARET_VERSION
#error "TESSARET_VERSION comes from the build"
#endif

namespace jorv {
namespace {

// Holds the help and version texts and prints one of them when the first command-line word asks
// for it. answer_help_or_version tests that word with the two predicates and writes the matching
// text to standard output; for another word it prints nothing and returns false, so the caller can
// go on to a normal run. The help text is written by hand: an option word or a default changed in
// Tessaret, such as the pool of 1024 keys, must be changed here too. The raw string ends at the
// first closing parenthesis followed directly by a double quote, and its backslashes and line
// breaks are printed as they stand.
constexpr std::string_view kUsage = R"(Usage: tessaret [options] image [more images...]
       tessaret -key-file PATH|-key HEX|-key - (-e|-d) [options]
       tessaret -h | --version

Derives a pool of keys from a PIN and the pixels of the images (JPEG, PNG or
binary PPM), prints the selected key, and encrypts or decrypts with it.
At least three words must follow the program name.

The PIN (six characters or more); at -work 0 each of its last six characters
counts only as a digit 0-9 (abcdef is 123456), -work 1 makes every one count:
  -pin -                 asked on the terminal, without echo (twice when
                         encrypting or printing an age recipient)
  -pin-file PATH|-       the first line of PATH (/dev/fd/N, <(command)), or of
                         standard input for -
  -pin, -p PIN           on the command line: other users see it at start
  -pin '*'               a survey over 100 random PINs (not with -e or -d)

Options:
  -key-file PATH         key from the first line of a file
  -key, -k HEX|-         this hexadecimal key, or ask on the terminal; no image
                         is read
  -factor, -f TEXT       extra text mixed into the derivation (default 0)
  -session-key, -y HEX   selects another walk through the pixels
  -work, -w LEVEL        Argon2id work on the PIN, part of the key: 0 (none,
                         default), 1 (64 MiB), 2 (256 MiB) or 3 (1 GiB)
  -mode, -m NAME|*       lowxor (default) or pixelxor: uniform keys; lowmerge,
                         product, colorcode, simplepix: biased keys (weak);
                         * surveys all six (not with -e or -d)
  -aes, -a BITS          key size: 96, 128, 192 or 256 (default); give it first
  -pool, -o COUNT        keys to derive (default 1024; k multiplies by 1024;
                         0: all)
  -key-index, -n N       key of the pool to select (default: from the PIN)
  -stdout, -s STYLE      keys to print: [first][:[count]] then h (default), b
                         or r; a number alone counts from key 0 (5h: keys 0
                         to 4), a negative first from the end (-1:1h: the
                         last key); h, b or r alone: the selected key
  -encrypt, -e           encrypt the input with the selected key
  -decrypt, -d           decrypt the input with the selected key
  -crypto, -c a|x|ax|age AES-GCM (default), XChaCha20-Poly1305, both, or an
                         age v1 file (to the selected key's age recipient);
                         decryption reads it from the container or age file
  -age-to RECIPIENT      with -e -c age: encrypt to this age1... recipient too
                         (repeatable); with no image and no key, to it alone
  -age-keys FILE         with -d: try the identities of this age identity file
                         after the selected key's (repeatable); alone, no image
  -text, -t FILE|-       input file (input code f); - raw bytes from standard
                         input (without -t, input is base64 text lines)
  -output, -u FILE|-     output file (output code f); - raw bytes to standard
                         output
  -io-config, -x CODE[:MARKER]   input and output, and the end-of-data marker
  -01 -0f -f1 -ff -0_ -f_        the io-config codes as words
  -quiet, -q             no report on standard error: only warnings and failures
  -age-identity          print the selected key's age identity, as an age
                         identity file holds it, in place of the key
  -age-recipient         print the age recipient (age1...) of that identity
  -age-plugin            print an identity file for age-plugin-tessaret: age asks
                         for the PIN when it opens a file, nothing secret is kept
  -h, -help, --help      this text;  -v, --version, -version: the versions

Every option may also be written with two dashes (--output, --pin-file), and
--option=value is read as --option value;
a word -- ends the options: every word after it names an image (-- -x.jpg).

io-config codes, input then output:
  input   0  base64 lines on standard input (default)   f  the -text file
  output  1  base64 lines on standard output (default)  f  the -output file
          _  nothing written

Examples:
  tar c docs | tessaret -pin-file pin.txt photo.jpg -e -t - -u - > docs.enc
  tessaret -pin-file pin.txt photo.jpg -d -t docs.enc -u - | tar x
  tessaret -pin - photo.jpg scan.png -e -ff -t notes.txt -u notes.enc
  tessaret -pin-file /dev/fd/3 photo.jpg scan.png -d -ff -t notes.enc \
      -u notes.txt 3<pin.txt

Encrypt for a photograph without it (age): the server keeps the recipient only
  tessaret -pin - photo.jpg -work 1 -age-recipient    # once: age1...
  tar c docs | age -r age1... > backup.age            # each backup
  age -d -i <(tessaret -pin - photo.jpg -work 1 -age-identity) backup.age \
      | tar x
Or with this program alone (age files, read by age, rage and typage too):
  tar c docs | tessaret -age-to age1... -c age -e -t - -u - > docs.age
  tessaret -pin - photo.jpg -work 1 -d -t docs.age -u - | tar x
  tessaret -pin - photo.jpg -work 1 -age-plugin > id.txt   # once
  age -d -i id.txt backup.age | tar x                       # asks for the PIN
The recipient is public: whoever holds it and the photograph can test PINs
offline, as with a container. Use -work 1 or more and a long PIN.

Exit status: 0 on success, 1 after a failure ("Exception: " and the message),
141 when the reader of standard output went away (as for cat).
)";

// The whole word must match, case included. These words have no entry in the option table of
// Tessaret, so one that gets as far as option_param ends in "Bad switch".
bool is_help(std::string_view word) { return word == "-h" || word == "-help" || word == "--help"; }
// Each spelling is listed because two dashes are not reduced to one here, as table_word does for
// the options.
bool is_version(std::string_view word) {
  return word == "--version" || word == "-version" || word == "-v";
}

}  // namespace

// The view points into a string literal, which lives as long as the program, so callers may keep
// it without a copy.
std::string_view usage_text() { return kUsage; }

// Builds the text anew on each call, one line per item, each ended by a newline. The Crypto++ and
// libspng numbers are macros fixed when this code is compiled, so they tell which headers were
// used even if another shared library is loaded at run time; the libjpeg-turbo text comes from a
// call to the decoder code instead.
std::string version_text() {
  // The first operand must be a std::string: + groups from the left, so each later piece is
  // appended to a string, whereas two literals cannot be added. Numbers go through std::to_string,
  // so 1, 2 and 3 come out as 1.2.3.
  return std::string("tessaret ") + TESSARET_VERSION + "\n" +
         "Licence: Apache License 2.0 (SPDX: Apache-2.0)\n" + "Crypto++ " +
         std::to_string(CRYPTOPP_MAJOR) + "." + std::to_string(CRYPTOPP_MINOR) + "." +
         std::to_string(CRYPTOPP_REVISION) + "\n" + "libjpeg-turbo " +
         std::string(jpeg_decoder_version()) + "\n" + "libspng " +
         std::to_string(SPNG_VERSION_MAJOR) + "." + std::to_string(SPNG_VERSION_MINOR) + "." +
         std::to_string(SPNG_VERSION_PATCH) + "\n";
}

// Expects the words after the program name, as Tessaret does, so argv[0] is the first word typed.
// It has to run before a Tessaret is built, because a lone --help is fewer than the three words
// that create demands and would throw. True means that the word was recognised and its text sent
// to std::cout, whose state is not tested here.
bool answer_help_or_version(int argc, const char* const* argv) {
  // Must come before argv[0] is read: with no words that entry may be the null pointer that ends
  // an argument vector, and a string_view cannot be made from null.
  if (argc < 1) return false;
  if (is_help(argv[0])) {
    // Flushed at once, so the text does not wait in the buffer for whatever the caller does next.
    std::cout << usage_text() << std::flush;
    return true;
  }
  if (is_version(argv[0])) {
    std::cout << version_text() << std::flush;
    return true;
  }
  // Later words are not looked at: for "photo.jpg -h" the first word is the image name, so nothing
  // is printed and the -h is left to the normal parsing.
  return false;
}

}  // namespace jorv
