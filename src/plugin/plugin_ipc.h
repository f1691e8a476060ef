// SPDX-License-Identifier: Apache-2.0
// The conversation between age and a plugin: stanzas as an age header writes
// them ("-> " and space-separated arguments, then the body in unpadded base64
// wrapped at 64 columns and ended by a shorter line, maybe empty), the first
// argument naming the command.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/secure.h"

namespace jorv {

// A command or an answer: its words (the command first) and its body, which
// may be a secret (a PIN, a file key).
struct PluginStanza {
  std::vector<std::string> args;
  SecureBytes body;

  std::string_view command() const { return args.empty() ? std::string_view() : args.front(); }
};

// The other side closed the conversation, or wrote what is no stanza. The
// plugin then stops: nothing more can be said.
class PluginChannelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads stanzas from `in` and writes them to `out`, each flushed whole. Both
// must outlive the channel.
class PluginChannel {
 public:
  PluginChannel(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // The next stanza; nullopt when the input ends before one starts. Throws
  // PluginChannelError for an input that ends within a stanza, a line longer
  // than 1 MiB, or a line that breaks the stanza form.
  std::optional<PluginStanza> read();
  // As read(), but an end of input is a PluginChannelError saying `when`.
  PluginStanza expect(std::string_view when);
  // Writes "-> <command> <args...>" and `body`. Throws PluginChannelError
  // when the output cannot take it (age has gone).
  void write(std::string_view command, const std::vector<std::string>& args = {},
             std::span<const uint8_t> body = {});
  void write_text(std::string_view command, const std::vector<std::string>& args,
                  std::string_view body);

 private:
  // The next line without its "\n"; nullopt at the end of input before any byte.
  std::optional<SecureString> line();

  std::istream& in_;
  std::ostream& out_;
};

}  // namespace jorv
