// SPDX-License-Identifier: Apache-2.0
// Secrets taken from somewhere other than the command line, where every local
// user can read them: the controlling terminal, with echo off, or the first
// line of a file (a descriptor such as /dev/fd/3 works too).
#pragma once

#include <string_view>

#include "crypt/secure.h"

namespace jorv {

// What a secret is called in prompts and messages, and the option that reads
// it from a file, which the message for a missing terminal names.
struct SecretName {
  std::string_view what;         // "PIN" or "Key"
  std::string_view file_option;  // "-pin-file" or "-key-file"
};

// Writes "<what>: " on the controlling terminal (never standard input or
// output) and reads one line with echo off; with `confirm`, asks again with
// "Repeat <what>: ". The terminal's settings are restored on every way out,
// SIGINT, SIGTERM, SIGHUP and SIGQUIT included, and while Ctrl-Z stops the
// process; on continuing, echo is off again and the prompt shown again.
// Throws std::invalid_argument when there is no terminal (naming the file
// option), the line does not end within 4 KiB, or the two lines differ.
SecureString read_secret_from_terminal(const SecretName& name, bool confirm);

// The first line of the file at `path`, without its LF or CR LF; no more than
// 4 KiB is read, and from a pipe nothing after the line. Throws
// std::invalid_argument naming the file, never its content, when it is
// missing or unreadable, or its first line is empty or does not end within
// 4 KiB.
SecureString read_secret_file(const SecretName& name, std::string_view path);

// All of the age identity file at `path` (a descriptor such as /dev/fd/3
// works too), at most 1 MiB: room for thousands of identities. Throws
// std::invalid_argument naming the file, never its content, when it is
// missing, unreadable or longer.
SecureString read_age_identity_file(std::string_view path);

}  // namespace jorv
