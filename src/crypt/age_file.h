// SPDX-License-Identifier: Apache-2.0
// age files (age-encryption.org/v1) written and read in one pass: X25519
// recipients and identities, binary or ASCII-armored. The input is read
// once, never spooled, in a few MiB of memory; the payload's chunks are
// sealed and opened on two threads.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "crypt/age_fault.h"
#include "crypt/age_keys.h"
#include "crypt/age_stream.h"
#include "crypt/streamed_output.h"

namespace jorv {

// How the input of age_decrypt is written.
enum class AgeForm {
  detect,   // binary if it starts with "age-encryption.org/" (or with part of
            // it, or is empty); armored otherwise
  binary,   // the age file itself
  armored,  // its ASCII armor
};

// True if `start`, the first bytes of an input (64 or all there are),
// begins an age file: the version line's "age-encryption.org/", or the armor's
// begin line after blank space.
bool looks_like_age(std::string_view start);

// Writes all of `source` to `sink` as an age file for every one of
// `recipients` (one X25519 stanza each), as ASCII armor if `armor`, and
// commits `sink` once the file is whole. The file key, the ephemeral secrets
// and the payload nonce are fresh random bytes. Throws std::invalid_argument
// for no recipient, and the errors of the source and the sink (then `sink`
// is not committed).
void age_encrypt(CryptSource& source, CryptSink& sink, std::span<const AgeRecipient> recipients,
                 bool armor, const AgeProgress& progress = {});

// Reads the age file `source` and writes its plaintext to `sink` a chunk at
// a time, each chunk once it has verified, then commits `sink` once the
// whole file has verified. Identities are tried in order, each on every
// stanza. Returns the index of the identity that opened the file. Throws
// AgeError with AgeFault::header, header_mac, armor or payload, AgeNoMatch
// (AgeFault::no_match, with every identity tried), or the errors of the
// source and the sink. `sink` is then not committed, but has been given the
// chunks that verified before a payload fault: what a pipe keeps of them is a
// prefix of the true plaintext.
size_t age_decrypt(CryptSource& source, CryptSink& sink, std::span<const AgeSecretKey> identities,
                   AgeForm form = AgeForm::detect, const AgeProgress& progress = {});

}  // namespace jorv
