// SPDX-License-Identifier: Apache-2.0

#include "plugin/plugin_identity.h"

#include <algorithm>
#include <cctype>

#include "crypt/bech32.h"
#include "harvest/pin_work.h"

namespace jorv {
namespace {

constexpr size_t kMaxShort = 0xffff;  // the largest count or length of two bytes
// The writer and the reader both accept modes 1 up to this one, so a mode numbered above it is
// refused until this constant moves.
constexpr uint8_t kLastMode = static_cast<uint8_t>(Mode::simplepix);

bool known_key_bits(uint64_t bits) { return bits == 128 || bits == 192 || bits == 256; }
bool known_mode_key_bits(uint64_t bits) { return bits == 96 || known_key_bits(bits); }

// Appends big-endian integers and counted texts.
class PayloadWriter {
 public:
  void byte(uint8_t value) { bytes_.push_back(value); }
  // Writes the highest byte first: 300 in 2 bytes becomes 0x01 0x2c. Bits above `size` bytes are
  // dropped without an error, so check_for_payload() has to bound counts and lengths beforehand.
  void number(uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
      byte(static_cast<uint8_t>(value >> shift));
  }
  void text(std::string_view value) {
    number(value.size(), 2);
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }
  void raw(std::span<const uint8_t> value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

[[noreturn]] void malformed(const std::string& reason) {
  throw PluginIdentityError(PluginIdentityFault::malformed,
                            "The age-plugin-tessaret identity is damaged: " + reason + ".");
}

// Takes big-endian integers and counted texts; running out is a fault that
// names the field.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t number(int size, const char* field) {
    const std::span<const uint8_t> taken = take(static_cast<size_t>(size), field);
    uint64_t value = 0;
    // Each byte pushes the earlier ones up by eight bits: 0x01 0x2c gives 1 * 256 + 44 = 300.
    for (const uint8_t b : taken) value = value << 8 | b;
    return value;
  }
  std::string text(const char* field) {
    const size_t size = number(2, field);
    const std::span<const uint8_t> taken = take(size, field);
    return std::string(taken.begin(), taken.end());
  }
  // Every read ends up here, so this one length test guards the whole payload. The result is a
  // view into the caller's bytes, not a copy, and those bytes must outlive it.
  std::span<const uint8_t> take(size_t size, const char* field) {
    if (bytes_.size() < size) malformed(std::string("it ends within ") + field);
    const std::span<const uint8_t> taken = bytes_.first(size);
    bytes_ = bytes_.subspan(size);
    return taken;
  }
  bool flag(const char* field) {
    const uint64_t value = number(1, field);
    if (value > 1) malformed(std::string(field) + " is neither 0 nor 1");
    return value == 1;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::span<const uint8_t> bytes_;
};

// Runs before any byte is written and throws std::invalid_argument, because the fault lies in the
// caller's settings; PluginIdentityError is kept for text that was read.
void check_for_payload(const PluginIdentity& identity) {
  const auto refuse = [](const std::string& reason) {
    throw std::invalid_argument("The identity file cannot hold these settings: " + reason + ".");
  };
  if (identity.image_paths.empty()) refuse("it needs an image");
  if (identity.image_paths.size() > kMaxShort) refuse("more than 65535 images");
  for (const std::string& path : identity.image_paths) {
    if (path.empty() || path.front() != '/')
      refuse("the image path \"" + path + "\" is not absolute");
    if (path.size() > kMaxShort) refuse("an image path is longer than 65535 bytes");
  }
  if (identity.factor.size() > kMaxShort) refuse("the factor is longer than 65535 bytes");
  // Compared at 32 bits, before the writer narrows it to one byte: a value of 257 would otherwise
  // turn into mode 1.
  const auto mode = static_cast<uint32_t>(identity.mode);
  if (mode < 1 || mode > kLastMode) refuse("no harvest mode");
  // A negative size becomes a huge unsigned number in the cast and so matches none of the known
  // sizes.
  if (!known_mode_key_bits(static_cast<uint64_t>(identity.mode_key_bits))) {
    refuse("a mode chosen under an unknown key size");
  }
  if (!known_key_bits(static_cast<uint64_t>(identity.key_bits)))
    refuse("a key of other than 128, 192 or 256 bits");
  if (identity.work_level < 0 || identity.work_level > kMaxWorkLevel)
    refuse("an unknown work level");
}

void read_images(PayloadReader& in, PluginIdentity& identity) {
  const uint64_t count = in.number(2, "the image count");
  if (count == 0) malformed("it names no image");
  // The count is not trusted for an allocation: paths are added one by one, and a count larger
  // than the data ends in take()'s fault.
  for (uint64_t i = 0; i < count; ++i) {
    std::string path = in.text("an image path");
    if (path.empty() || path.front() != '/') malformed("an image path is not absolute");
    // A counted text can carry a NUL, but a path handed to the system as a C string would end
    // there and name another file.
    if (path.find('\0') != std::string::npos) malformed("an image path holds a NUL byte");
    identity.image_paths.push_back(std::move(path));
  }
}

// Takes the fields in exactly the order plugin_identity_payload() writes them. Nothing in the
// bytes marks a field, so a change of order or width must be made in both places, under a new
// version.
void read_settings(PayloadReader& in, PluginIdentity& identity) {
  const uint64_t mode = in.number(1, "the mode");
  if (mode < 1 || mode > kLastMode) malformed("the mode " + std::to_string(mode) + " is unknown");
  identity.mode = static_cast<Mode>(mode);
  const uint64_t bits = in.number(2, "the key size");
  if (!known_key_bits(bits)) malformed("the key size " + std::to_string(bits) + " is unknown");
  identity.key_bits = static_cast<int32_t>(bits);
  const uint64_t mode_bits = in.number(2, "the mode's key size");
  if (!known_mode_key_bits(mode_bits)) {
    malformed("the mode's key size " + std::to_string(mode_bits) + " is unknown");
  }
  identity.mode_key_bits = static_cast<int32_t>(mode_bits);
  identity.pool_size = in.number(8, "the pool size");
  const uint64_t work = in.number(1, "the work level");
  if (work > kMaxWorkLevel) malformed("the work level " + std::to_string(work) + " is unknown");
  identity.work_level = static_cast<int32_t>(work);
  identity.factor = in.text("the factor");
  // The eight index bytes exist only after a flag of 1; after a 0 the next byte is already the
  // session key flag.
  if (in.flag("the key index flag")) identity.key_index = in.number(8, "the key index");
  identity.session_key_wanted = in.flag("the session key flag");
}

std::string upper_case(std::string_view text) {
  std::string upper(text);
  // std::toupper is undefined for negative values other than EOF, which a plain char above 0x7f
  // can be, hence the cast to unsigned char first.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return upper;
}

}  // namespace

// Checks the settings, then lays them out without padding. One image "/a", an empty factor and no
// key index take 25 bytes before the recipient: version 1, count 2, path 2 + 2, mode 1, key sizes
// 2 + 2, pool size 8, work level 1, factor length 2 and two flags.
std::vector<uint8_t> plugin_identity_payload(const PluginIdentity& identity) {
  check_for_payload(identity);
  PayloadWriter out;
  out.byte(kPluginIdentityVersion);
  out.number(identity.image_paths.size(), 2);
  for (const std::string& path : identity.image_paths) out.text(path);
  out.byte(static_cast<uint8_t>(identity.mode));
  out.number(static_cast<uint64_t>(identity.key_bits), 2);
  out.number(static_cast<uint64_t>(identity.mode_key_bits), 2);
  out.number(identity.pool_size, 8);
  out.byte(static_cast<uint8_t>(identity.work_level));
  out.text(identity.factor);
  out.byte(identity.key_index ? 1 : 0);
  if (identity.key_index) out.number(*identity.key_index, 8);
  out.byte(identity.session_key_wanted ? 1 : 0);
  // The recipient has a fixed size, so it goes last without a length in front.
  out.raw(identity.recipient);
  return out.take();
}

PluginIdentity read_plugin_identity_payload(std::span<const uint8_t> payload) {
  if (payload.empty()) {
    throw PluginIdentityError(
        PluginIdentityFault::empty,
        "The identity AGE-PLUGIN-TESSARET-1 names no images (it is what \"age -j tessaret\" "
        "gives). Make an identity file with \"tessaret -pin - IMAGE... -age-plugin > "
        "identity.txt\", with the options the key was made with, and give it to age with "
        "\"-i identity.txt\".");
  }
  // The version is judged before any other field, since the layout of the rest depends on it. The
  // empty case above must come first, or there would be no byte to look at.
  if (payload[0] != kPluginIdentityVersion) {
    throw PluginIdentityError(
        PluginIdentityFault::unknown_version,
        "The age-plugin-tessaret identity has version " + std::to_string(payload[0]) +
            ", and this tessaret reads version " + std::to_string(kPluginIdentityVersion) +
            " only: a newer tessaret made it, and opens it.");
  }
  PayloadReader in(payload.subspan(1));
  PluginIdentity identity;
  read_images(in, identity);
  read_settings(in, identity);
  const std::span<const uint8_t> recipient = in.take(identity.recipient.size(), "the recipient");
  std::copy(recipient.begin(), recipient.end(), identity.recipient.begin());
  // Leftover bytes mean the fields were not what the writer laid out, so they are refused rather
  // than ignored.
  if (!in.done()) malformed("bytes follow the recipient");
  return identity;
}

std::string plugin_identity_text(const PluginIdentity& identity) {
  const std::vector<uint8_t> payload = plugin_identity_payload(identity);
  // The checksum is that of the lower-case text; age writes it upper-cased.
  const SecureString text = bech32_encode("age-plugin-tessaret-", bech32_values(payload));
  return upper_case(std::string_view(text.data(), text.size()));
}

// Undoes plugin_identity_text() in three steps: Bech32 decoding, the prefix test, then the
// payload. Decoding errors are rethrown as PluginIdentityError because read_identities() in the
// plugin catches that type alone to report an identity to age.
PluginIdentity read_plugin_identity(std::string_view text) {
  Bech32Text bech32;
  try {
    bech32 = bech32_decode(text);
  } catch (const std::invalid_argument& e) {
    throw PluginIdentityError(
        PluginIdentityFault::not_tessaret,
        std::string("The age-plugin-tessaret identity is not Bech32 text: ") + e.what());
  }
  // The prefix is upper-cased before the comparison, so the case in which the decoder returns it
  // does not matter.
  if (upper_case(bech32.hrp) != kPluginIdentityHrp) {
    throw PluginIdentityError(PluginIdentityFault::not_tessaret,
                              "The identity is not an AGE-PLUGIN-TESSARET-1 identity.");
  }
  return read_plugin_identity_payload(bech32.bytes);
}

}  // namespace jorv
