// SPDX-License-Identifier: Apache-2.0

#include "plugin/plugin_ipc.h"

#include <sodium.h>

#include <algorithm>
#include <istream>
#include <ostream>

namespace jorv {
namespace {

// A line of the conversation is never near this long; a longer one is not
// kept in memory.
constexpr size_t kMaxLine = size_t{1} << 20;
// A body line of exactly this many characters promises another line, and a shorter one ends the
// body; read() and write() both rely on that.
constexpr size_t kBodyColumns = 64;

[[noreturn]] void broken(const std::string& reason) {
  throw PluginChannelError("age spoke no plugin stanza: " + reason + ".");
}

bool visible(std::string_view word) {
  // The test for an empty word is needed because all_of is true of an empty range.
  return !word.empty() &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  for (;;) {
    const size_t space = line.find(' ');
    // With no space left, substr(0, npos) takes the rest of the line. A doubled, leading or
    // trailing space gives an empty word and is refused here, so the returned list is never empty.
    if (!visible(line.substr(0, space)))
      broken("an argument is empty or holds a character other than visible ASCII");
    words.emplace_back(line.substr(0, space));
    if (space == std::string_view::npos) return words;
    line.remove_prefix(space + 1);
  }
}

// Appends the bytes of one body line, which must be canonical unpadded base64.
void append_body_line(SecureBytes& body, const SecureString& line) {
  const size_t at = body.size();
  // Room for the most the line can decode to: 64 characters give 48 bytes, plus one that covers
  // the rounding and keeps the buffer non-empty for an empty line.
  body.resize(at + line.size() * 3 / 4 + 1);
  size_t length = 0;
  // The null end pointer makes libsodium fail unless it consumes the whole line, and the null
  // ignore list means that no character is skipped.
  if (line.size() > kBodyColumns ||
      sodium_base642bin(body.data() + at, body.size() - at, line.data(), line.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    broken("a body line is not canonical base64 of 64 columns or fewer");
  }
  body.resize(at + length);
}

// Unpadded base64 of `bytes`, which may be a file key or a PIN.
SecureString base64_of(std::span<const uint8_t> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // The encoded length counts libsodium's terminating NUL, which the resize below cuts off again.
  SecureString text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

}  // namespace

std::optional<SecureString> PluginChannel::line() {
  SecureString text;
  for (;;) {
    const int c = in_.get();
    if (c == std::char_traits<char>::eof()) {
      if (text.empty()) return std::nullopt;
      throw PluginChannelError("age closed the plugin's standard input within a line.");
    }
    if (c == '\n') return text;
    // Checked before the byte is added, so a line of exactly 1 MiB still passes.
    if (text.size() == kMaxLine) broken("a line is longer than 1 MiB");
    text.push_back(static_cast<char>(c));
  }
}

std::optional<PluginStanza> PluginChannel::read() {
  const std::optional<SecureString> first = line();
  if (!first) return std::nullopt;
  if (first->substr(0, 3) != "-> ") broken("a line does not start with \"-> \"");
  PluginStanza stanza;
  stanza.args = words_of(std::string_view(*first).substr(3));
  for (;;) {
    const std::optional<SecureString> body_line = line();
    if (!body_line)
      throw PluginChannelError("age closed the plugin's standard input within a stanza.");
    append_body_line(stanza.body, *body_line);
    // A 48-byte body fills one line, so the loop must also read the empty line after it, or that
    // line would be taken for the start of the next stanza.
    if (body_line->size() < kBodyColumns) return stanza;
  }
}

PluginStanza PluginChannel::expect(std::string_view when) {
  std::optional<PluginStanza> stanza = read();
  if (!stanza)
    throw PluginChannelError("age closed the plugin's standard input " + std::string(when) + ".");
  return std::move(*stanza);
}

void PluginChannel::write(std::string_view command, const std::vector<std::string>& args,
                          std::span<const uint8_t> body) {
  // The words are joined as given, so a space or newline within one would change the stanza's
  // form.
  SecureString text = "-> ";
  text += command;
  for (const std::string& arg : args) (text += ' ') += arg;
  text += '\n';
  const SecureString encoded = base64_of(body);
  // A body whose last line is full ends with an empty line.
  for (size_t at = 0;; at += kBodyColumns) {
    (text += encoded.substr(at, kBodyColumns)) += '\n';
    // For 64 encoded characters the first pass leaves 64 - 0, not below 64; the second starts at
    // 64, adds only the newline and stops.
    if (encoded.size() - at < kBodyColumns) break;
  }
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  // Tested after the flush, since a buffered write may fail only then.
  if (!out_) throw PluginChannelError("age closed the plugin's standard output.");
}

void PluginChannel::write_text(std::string_view command, const std::vector<std::string>& args,
                               std::string_view body) {
  write(command, args, {reinterpret_cast<const uint8_t*>(body.data()), body.size()});
}

}  // namespace jorv
