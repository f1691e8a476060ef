// SPDX-License-Identifier: Apache-2.0

#include "app/age_output.h"

#include <filesystem>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>

#include "app/tessaret.h"
#include "crypt/age_identity.h"
#include "crypt/age_keys.h"
#include "crypt/file_writing.h"
#include "plugin/plugin_identity.h"

namespace jorv {
namespace {

// The default branch also takes none, but check_age_output returns for none before it can refuse
// anything, so a refusal names the option that was given.
std::string_view option_word(AgeOutput output) {
  switch (output) {
    case AgeOutput::identity: return "-age-identity";
    case AgeOutput::plugin: return "-age-plugin";
    default: return "-age-recipient";
  }
}

// Each reason passed in starts with a space, because it is joined straight to the option word. The
// call does not return, so checks can follow one another without an else.
void refuse(AgeOutput output, std::string_view reason) {
  throw std::invalid_argument(std::string(option_word(output)) + std::string(reason));
}

// age runs its plugins in a folder of its own choosing: the identity names
// each image by its absolute path.
std::string absolute_path(const std::string& path) {
  // Dots are folded by spelling alone, without following links: "../a.ppm" given in /home/x
  // becomes "/home/a.ppm".
  return std::filesystem::absolute(path).lexically_normal().string();
}

// What age-plugin-tessaret needs to make the key again: everything but the
// secrets, and the recipient the key gives.
PluginIdentity plugin_identity(const Tessaret& t, const std::string& recipient) {
  PluginIdentity identity;
  // The primary image goes first and the X images follow in their own order. The plugin puts the
  // paths back on its command line in this order, so the same image is primary again.
  identity.image_paths.push_back(absolute_path(t.image_path));
  for (const std::string& path : t.x_paths) identity.image_paths.push_back(absolute_path(path));
  identity.mode = t.mode;
  // The two sizes can differ when -aes comes again after -mode. The plugin sets the mode under
  // mode_key_bits and then puts key_bits back, which gives the same pixels per key as this run.
  identity.key_bits = t.key_bits;
  identity.mode_key_bits = t.mode_key_bits;
  // The harvest has by now replaced a pool size of 0 with the number of keys available, so the
  // identity holds the real count.
  identity.pool_size = static_cast<uint64_t>(t.pool_size);
  identity.work_level = t.work_level;
  identity.factor = t.factor;
  // An index taken from the PIN's digits would give three of them away.
  if (!t.key_index_from_pin) identity.key_index = static_cast<uint64_t>(t.key_index);
  // Records that a session key took part, not its value; the plugin has to be given it again.
  identity.session_key_wanted = t.session_key.has_value();
  identity.recipient = parse_age_recipient(recipient).key;
  return identity;
}

std::string images_line(const PluginIdentity& identity) {
  std::string line = "# images:";
  // Paths /p/a.ppm and /p/b.ppm give "# images: /p/a.ppm, /p/b.ppm".
  for (size_t i = 0; i < identity.image_paths.size(); ++i) {
    line += (i == 0 ? " " : ", ") + identity.image_paths[i];
  }
  return line;
}

}  // namespace

// The result is a view into t.key_pool, not a copy, so it holds only while the pool is neither
// changed nor wiped. With 256-bit keys and index 2, length is 32 and start is 64: bytes 64 to 95,
// which needs a pool of at least 96 bytes.
std::span<const uint8_t> selected_age_key(const Tessaret& t) {
  const auto length = static_cast<size_t>(t.key_bits / 8);
  const auto start = static_cast<size_t>(t.key_index) * length;
  // The sign is tested on the index itself because the casts wrap. With 64-bit sizes, index -1 and
  // 32-byte keys give a start of 2^64 - 32, and adding the length wraps to 0, which would pass the
  // size test.
  if (t.key_index < 0 || start + length > t.key_pool.size()) {
    throw std::domain_error(
        "Selected key lies outside the key pool: give -aes before -mode and -key.");
  }
  return std::span(t.key_pool).subspan(start, length);
}

void Tessaret::check_age_files() const {
  if (!age_recipients.empty() && !(do_encrypt && age_container)) {
    throw std::invalid_argument(
        "-age-to adds a recipient to an age file: give it with -encrypt (-e) and -crypto age.");
  }
  if (!age_key_files.empty() && !do_decrypt) {
    throw std::invalid_argument(
        "-age-keys gives identities that open age files: give it with -decrypt (-d).");
  }
  // The run's own key becomes a recipient unless the run has none, so the 96-bit limit does not
  // touch a run that encrypts to -age-to recipients alone.
  const bool own_recipient = do_encrypt && age_container && !age_without_key();
  if (own_recipient && (key_bits == 96 || (key_source && key_source_bits == 96))) {
    throw std::invalid_argument(
        "-crypto age needs a key of 128 bits or more: a 96-bit key is too short to stand for an "
        "identity.");
  }
}

// An image, a key still to be read or a filled pool each count as a key of the run's own. Without
// them, age recipients (encrypting) or identities (decrypting) must be there to do the work.
bool Tessaret::age_without_key() const {
  if (!image_path.empty() || key_source || !key_pool.empty()) return false;
  return (do_encrypt && age_container && !age_recipients.empty()) ||
         (do_decrypt && !age_key_files.empty());
}

void Tessaret::check_age_output(bool secrets_read) const {
  if (age_output == AgeOutput::none) return;
  if (do_encrypt || do_decrypt) {
    refuse(age_output,
           " cannot go with -encrypt (-e) or -decrypt (-d): age encrypts to the recipient and "
           "decrypts with the identity.");
  }
  // Looking at both the source and the pool gives the same answer before and after the key is
  // read.
  const bool key_given = key_source || !key_pool.empty();
  if (key_given && age_output == AgeOutput::plugin) {
    refuse(age_output,
           " names the images for age-plugin-tessaret to make the key again: it cannot go with "
           "-key or -key-file.");
  }
  // Before they are read, a PIN still to come replaces a "*" given before it.
  const bool pin_survey = surveys_pins(survey) && (secrets_read || !pin_source);
  if (!key_given && (surveys_modes(survey) || pin_survey)) {
    refuse(age_output, " needs one key: it cannot go with a survey (-pin * or -mode *).");
  }
  if (key_style_given) {
    refuse(age_output,
           " prints its lines alone on standard output: it cannot go with -stdout (-s).");
  }
  if (key_bits == 96 || (key_source && key_source_bits == 96)) {
    refuse(age_output,
           " needs a key of 128 bits or more: a 96-bit key is too short to stand for an identity.");
  }
}

void print_age_output(const Tessaret& t) {
  // The key is selected before anything is printed, so an index outside the pool leaves standard
  // output empty.
  const AgeIdentity age = age_identity(selected_age_key(t));
  if (t.age_output == AgeOutput::plugin) {
    const PluginIdentity identity = plugin_identity(t, age.recipient);
    std::cout << "# public key: " << age.recipient << '\n'
              << images_line(identity) << '\n'
              << plugin_identity_text(identity) << '\n';
  } else if (t.age_output == AgeOutput::identity) {
    std::cout << "# public key: " << age.recipient << '\n' << age.identity << '\n';
  } else {
    std::cout << age.recipient << '\n';
  }
  // Output may sit in the stream's buffer until here, so a full disk or a closed pipe may show
  // only at this flush.
  flush_standard_output();
}

}  // namespace jorv
