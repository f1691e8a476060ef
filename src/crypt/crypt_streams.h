// SPDX-License-Identifier: Apache-2.0
// Where a crypt operation reads and writes: a raw file ("-" being the
// standard stream, raw), base64 text lines on the standard streams, or, for
// a result, nowhere.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "crypt/container.h"
#include "crypt/container_reading.h"
#include "crypt/streamed_output.h"

namespace jorv {

// The form of one side of a crypt operation.
enum class CryptForm {
  none,  // a result that is checked and dropped
  text,  // base64 lines on standard input or output, ended by a marker line
  file,  // the raw bytes of the file named, or of a standard stream for "-"
};

// The plaintext of an encryption: the file `name` (CryptForm::file) or
// base64 lines on standard input ended by `marker`. Throws the file's open
// errors; the lines source throws for text that is not base64.
std::unique_ptr<CryptSource> open_crypt_input(CryptForm form, std::string_view name,
                                              std::string_view marker);

// The input of a decryption, from the file `name` (CryptForm::file) or
// standard input, with the ways its start allows it to be read: raw or as
// text, and which crypto choices (only `given` when not null; `one_key` for
// a pool of one key). When nothing fits, it is read in `form` as the choice
// `fallback`, whose failures say why. Throws the file's errors and, for a
// `given` that the container's IV text rules out, std::invalid_argument
// (Fault::crypto_misfit) with a hint naming what fits.
ContainerInput open_container_input(CryptForm form, std::string_view name,
                                    const CipherChoice* given, CryptoChoice fallback, bool one_key);

// The container bytes that `input` holds under `reading`, decoded from
// base64 lines ended by `marker` in the text form.
std::unique_ptr<CryptSource> container_source(CryptSource& input, const ContainerReading& reading,
                                              std::string_view marker);

// Where a result goes: the file `name` (CryptForm::file; "-" is raw bytes on
// standard output), lines on standard output (the first `head` bytes, an IV
// text, on a line of their own, the marker line last), or nowhere. A new
// file for a `plaintext` is readable by its owner alone. Throws "Unable to
// create <name>: <reason>".
std::unique_ptr<CryptSink> open_crypt_output(CryptForm form, std::string_view name, size_t head,
                                             bool plaintext, std::string_view marker);

}  // namespace jorv
