// SPDX-License-Identifier: Apache-2.0
// How the first bytes of an input tell what container it holds: the raw form
// (IV text, then the binary payload) or the text form (an IV text line, base64
// lines, marker lines), and whether its IV text is AES-GCM's 32 characters or
// the 48 of XChaCha20-Poly1305 and of the cascade.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/container.h"
#include "crypt/streamed_output.h"

namespace jorv {

// What the start of an input allows. A head of 0 means that form is ruled out.
struct ContainerStart {
  size_t raw_head = 0;   // 32 or 48: the hexadecimal characters a raw container starts with
  size_t text_head = 0;  // 32 or 48: the length of an IV text line followed by text
  // False when the input ends within 48 hexadecimal characters: a longer IV
  // text may have been cut short.
  bool head_complete = true;
};

// Bytes of an input looked at before choosing how to read it.
inline constexpr size_t kContainerStartBytes = 4096;

// Inspects `start`, the first bytes of an input (the whole input when it is
// shorter than kContainerStartBytes). The text form needs a first line of 32
// or 48 hexadecimal characters (blanks and a carriage return may end it)
// followed by printable text; the raw form
// needs 32 hexadecimal characters, and is ruled out when the text form fits
// and at least 256 bytes of text follow, which a binary payload never gives.
ContainerStart inspect_container_start(std::string_view start);

// One way to read an input as a container.
struct ContainerReading {
  bool text;  // the text form, decoded from base64 lines
  const CipherChoice* choice;
  size_t head() const { return 2 * choice->iv_size; }
};

// The readings `start` allows, to be tried in order: the text form before the
// raw form; a 48-character IV text as XChaCha20-Poly1305 before the cascade,
// or the other way round with a pool of one key (`one_key`), where both
// share the outer key and only the cascade's inner tag can tell them apart.
// With `given`, only that choice. Empty when nothing fits.
std::vector<ContainerReading> container_readings(const ContainerStart& start,
                                                 const CipherChoice* given, bool one_key);

// The input of a decryption: its bytes, from the first, and the readings its
// start allows, in the order they are to be tried (never empty).
struct ContainerInput {
  std::unique_ptr<CryptSource> bytes;
  std::vector<ContainerReading> readings;
  std::string start;  // the first bytes, as inspected (at most kContainerStartBytes)
  std::string name;   // the input's name in messages
};

// `input` read again from its start as often as rewind() is called: a
// regular file is read again where it lies, each piece checked against the
// first reading (std::invalid_argument "<name> changed while it was being
// read" when it differs or ends elsewhere); anything else is kept in a Spool
// the first time.
std::unique_ptr<CryptSource> keep_for_rereading(CryptSource& input, std::string_view name);

}  // namespace jorv
