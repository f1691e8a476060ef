// SPDX-License-Identifier: Apache-2.0
// The run's crypt operations: its settings handed to the crypt engine, and
// the time each operation takes.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "base/fault.h"
#include "crypt/age_file.h"
#include "crypt/age_identity.h"
#include "crypt/container.h"
#include "crypt/crypt_driver.h"
#include "crypt/crypt_streams.h"

namespace jorv {
namespace {

using Clock = std::chrono::steady_clock;

// The crypt engine's form of each side of the io-config.
CryptForm crypt_form(InputForm form) {
  return form == InputForm::file ? CryptForm::file : CryptForm::text;
}

// Without a default branch the compiler can warn when a new output form is not handled here. The
// form none leaves the switch for the last return.
CryptForm crypt_form(OutputForm form) {
  switch (form) {
    case OutputForm::file: return CryptForm::file;
    case OutputForm::text_stdout: return CryptForm::text;
    case OutputForm::none: break;
  }
  return CryptForm::none;
}

// Counts what read() gives of the source it reads from, once through: an
// encryption reads its input a single time.
class CountedSource : public CryptSource {
 public:
  explicit CountedSource(std::unique_ptr<CryptSource> inner) : inner_(std::move(inner)) {}
  size_t read(char* out, size_t max) override {
    // Adds what was really delivered, not what was asked for, so short reads count correctly and a
    // read that throws adds nothing.
    const size_t got = inner_->read(out, max);
    count_ += got;
    return got;
  }
  std::optional<uint64_t> size() const override { return inner_->size(); }
  uint64_t count() const { return count_; }

 private:
  std::unique_ptr<CryptSource> inner_;
  uint64_t count_ = 0;
};

PoolKeys pool_keys(const Tessaret& t) {
  return {ByteView(t.key_pool), t.key_bits, t.pool_size, t.key_index};
}

// The selected key's age identity, first of those a decryption tries.
AgeSecretKey own_age_identity(const Tessaret& t) {
  const AgeIdentity own = age_identity(selected_age_key(t));
  // A pixel count other than 0 means images were loaded, so the key is described as the
  // photograph's; otherwise it came from -key.
  const bool from_images = t.total_pixels != 0;
  return parse_age_identity(std::string_view(own.identity.data(), own.identity.size()),
                            from_images ? "the photograph's identity" : "the identity of -key");
}

// The first bytes an age file is recognised by.
std::string_view age_start(const ContainerInput& input) {
  // A shorter input gives all it has, and an empty one an empty view, without an exception. Both
  // age openings fit in 64 characters: the binary version line and the armor's BEGIN line.
  return std::string_view(input.start).substr(0, 64);
}

}  // namespace

void Tessaret::encrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  // The age format makes its own file key and header, so this branch leaves before any cipher or
  // layer key is chosen.
  if (age_container) {
    return encrypt_age(input_name.value_or(input_path), output_name.value_or(output_path));
  }
  const CipherChoice& choice = cipher_choice(crypto_choice);
  const LayerKeys keys = layer_keys(pool_keys(*this), choice);
  ContainerSealer sealer(choice, keys.key, keys.outer);
  iv = sealer.iv();
  // The input is opened before the output, so an input that fails to open stops the run before the
  // output is touched.
  CountedSource source(
      open_crypt_input(crypt_form(io_config.input), input_name.value_or(input_path), eod_marker));
  const auto start = Clock::now();
  // The sealer must exist by now, because its head size is handed to the output when that is
  // opened.
  const auto sink =
      open_crypt_output(crypt_form(io_config.output), output_name.value_or(output_path),
                        sealer.head_size(), false, eod_marker);
  encrypt_stream(source, *sink, sealer, !quiet);
  encrypt_time = Clock::now() - start;
  // Plain text piped in is read as base64 too ("password" is 6 bytes of it).
  if (io_config.input == InputForm::text_stdin) {
    // The count is complete only after encrypt_stream has read the source to its end, so this line
    // cannot move up.
    report() << "Base64 input=" << source.count()
             << " bytes decoded from the text on standard input (-t - reads raw bytes)"
             << std::endl;
  }
}

void Tessaret::decrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name,
                                      const std::function<void()>& verified) {
  // "-crypto age" names no container cipher, so it is not passed on as a given choice. A null
  // pointer tells the opening that the user named no cipher.
  const bool given_choice = crypto_choice_given && !age_container;
  const CipherChoice* given = given_choice ? &cipher_choice(crypto_choice) : nullptr;
  ContainerInput input =
      open_container_input(crypt_form(io_config.input), input_name.value_or(input_path), given,
                           crypto_choice, pool_size == 1);
  // The content decides, not the options: an age file goes to decrypt_age even without -crypto
  // age. The two refusals below therefore concern other files only, and both come before the
  // output is opened, so a refused run leaves an existing output file alone.
  if (looks_like_age(age_start(input))) {
    return decrypt_age(input, output_name.value_or(output_path));
  }
  if (age_container) {
    raise<std::invalid_argument>(Fault::not_age, {"-crypto age decrypts age files only."});
  }
  if (age_without_key()) {
    raise<std::invalid_argument>(
        Fault::not_age, {"with -age-keys and neither an image nor -key, only age files open."});
  }
  const auto target = open_crypt_output(crypt_form(io_config.output),
                                        output_name.value_or(output_path), 0, true, eod_marker);
  const auto start = Clock::now();
  // The address of the returned choice is kept, so decrypt_container must return a reference that
  // outlives this call.
  choice_read = &decrypt_container(input, *target, pool_keys(*this), eod_marker, !quiet, verified);
  decrypt_time = Clock::now() - start;
}

void Tessaret::encrypt_age(std::string_view input_name, std::string_view output_name) {
  std::vector<AgeRecipient> recipients;
  // An empty pool means the run has no key of its own, and the file is then sealed to the -age-to
  // recipients alone. An image and two -age-to options give three recipients, the run's own first.
  if (!key_pool.empty()) {
    recipients.push_back(parse_age_recipient(age_identity(selected_age_key(*this)).recipient));
  }
  recipients.insert(recipients.end(), age_recipients.begin(), age_recipients.end());
  const auto source = open_crypt_input(crypt_form(io_config.input), input_name, eod_marker);
  const auto start = Clock::now();
  // Standard output as text is age's own text form, the armor.
  const bool armor = io_config.output == OutputForm::text_stdout;
  // Armor is already text, so it goes to standard output through the file form under the standard
  // stream's name. The text form would add its own encoding around it.
  const auto sink =
      open_crypt_output(io_config.output == OutputForm::none ? CryptForm::none : CryptForm::file,
                        armor ? kStandardStream : output_name, 0, false, eod_marker);
  age_encrypt(*source, *sink, recipients, armor);
  encrypt_time = Clock::now() - start;
}

void Tessaret::decrypt_age(ContainerInput& input, std::string_view output_name) {
  // Only a cipher the user named conflicts with an age file; the default choice is ignored here.
  if (crypto_choice_given && !age_container) {
    raise<std::invalid_argument>(Fault::age_crypto_misfit, {cipher_choice(crypto_choice).word});
  }
  std::vector<AgeSecretKey> identities;
  // The own identity is made before the output is opened, so a selected key outside the pool fails
  // without touching the output file.
  if (!key_pool.empty()) identities.push_back(own_age_identity(*this));
  identities.insert(identities.end(), age_identities.begin(), age_identities.end());
  const auto target =
      open_crypt_output(crypt_form(io_config.output), output_name, 0, true, eod_marker);
  const auto start = Clock::now();
  age_decrypt(*input.bytes, *target, identities, AgeForm::detect);
  // Set after age_decrypt returns, so a decryption that throws does not mark the run as having
  // read an age file.
  age_read = true;
  decrypt_time = Clock::now() - start;
}

}  // namespace jorv
