// SPDX-License-Identifier: Apache-2.0
// The run object: every setting of the command line, the decoded images, the
// state of the pixel walk, the key pool and the crypt buffers. Its members are
// the run's glue, defined in the files of the concern they serve: options in
// src/app; loading (app/image_run.cpp), the harvest (app/harvest_run.cpp) and
// the crypt operations (app/crypt_operations.cpp) hand the settings to the
// engines of src/image, src/harvest and src/crypt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <pcg_random.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/age_output.h"
#include "app/io_config.h"
#include "app/key_report.h"
#include "crypt/age_keys.h"
#include "crypt/container.h"
#include "crypt/secure.h"
#include "harvest/harvest.h"
#include "harvest/mini_ent.h"
#include "harvest/modes.h"
#include "harvest/pixel_dist.h"
#include "harvest/visited.h"
#include "harvest/walk.h"
#include "image/pixmap.h"

namespace jorv {

class CryptSource;
class CryptSink;
struct ContainerInput;
struct ContainerReading;

// The -crypto word that writes an age file.
inline constexpr std::string_view kAgeCryptoWord = "age";
// What set_pin says of a PIN shorter than six characters.
inline constexpr std::string_view kShortPin = "Pin not present or < 6 characters";

// The default end-of-data marker of text streams.
inline constexpr std::string_view kDefaultEodMarker = "*** JoRV-EOD ***";

// The option table's word for an option word as typed: every option is also
// read with two dashes, so "--output" is "-output" and "--q" is "-q".
inline std::string_view table_word(std::string_view word) {
  return word.size() > 2 && word.starts_with("--") ? word.substr(1) : word;
}

class Tessaret {
 public:
  using ArgList = std::list<std::string_view>;
  using option_handler = bool (Tessaret::*)(ArgList&);
  using harvest_function = void (Tessaret::*)(WalkThreads);

  enum class Hdr { no_header = 0, header = 1, header_only = 2 };

  // A parsed key style (app/key_report.h).
  using style_range = KeyStyleRange;

  // What the walk does with the command-line words that carry a PIN, a key or
  // a session key once it has copied them: `overwrite` zeroes them, so that
  // other users no longer see them in the process's command line. Only the
  // program's own argument vector may be overwritten.
  enum class SecretWords { keep, overwrite };

  // Fills the defaults and the tables, then walks the `argc` words of `argv`
  // (the words after the program name) and reads a PIN or key asked for with
  // "-" or a file option. Throws on any bad word or unreadable secret.
  Tessaret(int argc, const char* const* argv, SecretWords words = SecretWords::keep);
  ~Tessaret();
  Tessaret(const Tessaret&) = delete;
  Tessaret& operator=(const Tessaret&) = delete;

  // ---- Command line (src/app) ----

  // Walks the arguments; after a word "--" every word names a file. Throws
  // std::invalid_argument "Missing PIN and/or image file!" (with a hint
  // naming --help) for fewer than three words, "Bad switch: <word>", "File
  // not found: <word>", or "Unable to look up <word>: <reason>" when the
  // system cannot say whether it exists.
  void create(int argc, const char* const* argv);
  // Runs the handler of the option word at the front of `args`, read with one
  // dash or two. Throws std::invalid_argument "Bad switch: <word>" for a word
  // that is no option or a handler that returns false.
  void option_param(ArgList& args);
  // The option word as typed, with its long name beside a short one:
  // "-o (-pool)". `word` must be in the option table.
  std::string named_option(std::string_view word) const;
  // Splits a front word "--option=value" of a known option in two, so that
  // it reads as "--option value"; leaves any other word as it is.
  void split_equals_form(ArgList& args) const;
  // Takes the front word as an image path if it names an existing entry.
  bool path_param(ArgList& args);
  // Reads the PIN or key that "-pin -", "-pin-file", "-key -" or "-key-file"
  // asked for (the terminal asks twice when confirms_typed_pin), with a
  // warning for a file that others can read. A key makes the PIN
  // unused, so then the PIN is not asked for. Throws std::invalid_argument.
  void read_pending_secrets();
  // Before a PIN is asked for or read from a file: refuses an
  // image that is a folder, has no known suffix, or does not start with its
  // format's signature (std::domain_error, Fault::unreadable_image, with the
  // messages of a failed load). Decoding comes later.
  void check_images_before_secrets() const;
  // True when a PIN typed at the terminal is asked twice: where a typo would
  // go unseen until the day a file is opened again (an encryption; the age
  // recipient that every later backup is sealed to).
  bool confirms_typed_pin() const;
  // Decodes a key of exactly `bits` / 4 hexadecimal digits into key_pool as
  // "-key" does. Returns what is wrong with any other text (then key_pool is
  // left empty), as hex_digits_fault says it.
  std::optional<std::string> set_key(std::string_view hex, int32_t bits);
  // Overwrites a command-line word that carried a secret, when allowed.
  void forget_word(std::string_view word) const;

  // The option handlers, one per option (the table `options` maps its words
  // to them). Each takes its option word and value off the front of `args`
  // and stores the value in the settings. Returns false for a missing value
  // ("Bad switch: <option>"). A value refused throws "Bad switch: <option>
  // takes ..." saying what the option takes and what is wrong with the value
  // (std::out_of_range for a number out of range, else
  // std::invalid_argument); -e and -d together are refused; the errors of
  // set_mode, set_pin and the secret readers pass through.
  bool factor_param(ArgList& args);
  bool keysize_param(ArgList& args);
  bool mode_param(ArgList& args);
  bool pin_param(ArgList& args);
  bool pin_file_param(ArgList& args);
  bool session_key_param(ArgList& args);
  bool text_param(ArgList& args);
  bool text2_param(ArgList& args);
  bool encrypt_param(ArgList& args);
  bool decrypt_param(ArgList& args);
  bool quiet_param(ArgList& args);
  bool io_config_param(ArgList& args);
  bool io_config_short_form(ArgList& args);
  bool key_param(ArgList& args);
  bool key_file_param(ArgList& args);
  bool pool_param(ArgList& args);
  bool stdout_param(ArgList& args);
  bool crypto_param(ArgList& args);
  bool number_param(ArgList& args);
  bool work_param(ArgList& args);
  bool age_identity_param(ArgList& args);
  bool age_recipient_param(ArgList& args);
  bool age_to_param(ArgList& args);
  bool age_keys_param(ArgList& args);
  bool age_plugin_param(ArgList& args);

  // Sets mode_name, mode and pixels_per_key for the current key_bits; an
  // empty name selects lowxor; "*" asks for the mode survey. Throws
  // std::invalid_argument "Unknown mode <name>" unless the name is known or
  // "*".
  void set_mode(std::string_view name);
  // Sets pin and its six digits; "*" asks for the PIN survey. Throws
  // std::invalid_argument kShortPin for a PIN shorter than six characters
  // other than "*".
  void set_pin(std::string_view text);
  // Sets io_config and eod_marker from "code[:marker]" and drops the front
  // word of `args`. Returns false, changing nothing, unless the code is an
  // input character ("0" or "f") and an output character ("1", "_" or "f").
  bool parse_io_config(ArgList& args, std::string_view setting);
  // Refuses -text, -output or an io-config option without -e or -d. For a
  // crypt run: lets -text and -output choose the file sides when no
  // io-config option was given, then refuses a file side without a name, a
  // -text or -output the io-config leaves unused, and an output file that is
  // one of the images, the PIN file or the key file. Throws
  // std::invalid_argument.
  void check_crypt_files();
  // Refuses -age-identity, -age-recipient or -age-plugin with -e or -d,
  // with a survey, with -stdout, or with a 96-bit key, and -age-plugin with
  // a key given (std::invalid_argument): each needs one key of 128 bits or
  // more, shown alone on standard output, and the plugin needs the images.
  // A PIN of "*" read from a file is seen once `secrets_read`.
  void check_age_output(bool secrets_read) const;
  // Refuses -age-to without -e and -crypto age, -age-keys without -d, and
  // -crypto age with a -key of 96 bits (std::invalid_argument).
  void check_age_files() const;
  // True when the run needs no key: an age encryption to -age-to
  // recipients, or an age decryption with -age-keys identities, given
  // neither an image nor a key.
  bool age_without_key() const;
  // Refuses -e or -d with a survey (-pin '*' or -mode '*'), which makes no
  // key to use: std::invalid_argument. A run given a key surveys nothing.
  void refuse_survey_with_crypt() const;
  // Where report lines go: standard error, or nowhere with -quiet. Warnings
  // and failures go to standard error whatever it says.
  std::ostream& report() const;

  // ---- Images (app/image_run.cpp, over src/image) ----

  // Reads `path` into `target`, counts its pixels and decode time and, unless
  // `skip_digest`, stores its SHA-256 digest. Returns false if unreadable.
  // Prints a warning line on standard error for damaged JPEG data.
  bool load(std::string_view path, Pixmap& target, bool skip_digest);
  // Loads every X file, then sorts them by digest. Returns false at the first
  // file that fails, in command-line order, which ends x_images (emptied).
  // The files are read side by side, as load_images does.
  bool load_x(bool skip_digest);
  enum class ImagesLoaded { all, primary_failed, x_failed };
  // Loads the primary image from image_path (unless `image` holds pixels)
  // and every X file as load() and load_x() would one after the other, but
  // reads them side by side, as many at a time as there are cores and within
  // a memory budget. Reports, or throws, what failed first in command-line
  // order, the primary image first (one that holds no pixels fails too);
  // what came after it is dropped. An empty image_path fails at once.
  ImagesLoaded load_images(bool skip_digest);

  // ---- Harvest (app/harvest_run.cpp, over src/harvest) ----

  // Loads the images, checks PIN and pixel budget, prints the harvest report
  // and fills key_pool (or runs the survey `survey` names). The PIN survey's
  // trial PINs come from one value of `draw`, by default the random device
  // "/dev/urandom". Throws std::domain_error.
  void harvest(const std::function<uint32_t()>& draw = {});
  // Sets pin_work to W for the PIN set now and the images loaded (nothing at
  // work level 0), adding the time it took to work_time. Throws
  // std::runtime_error naming the level and its memory when that memory
  // cannot be had.
  void work_pin();
  // Prepares a walk (walk.start): view of the primary image, seeding of rng,
  // empty pool. Throws std::range_error "Illegal rotation value" above 8.
  void process_pin(std::optional<Pixmap::Rotation> rotation = std::nullopt);
  // The view of the primary image chosen by the last PIN digit.
  Pixmap::Rotation get_orientation() const;
  // Packed colour of the next pixel not yet drawn in this walk.
  uint32_t get_next_pixel();

  // The harvest modes (the table `harvesters` maps each Mode to one): the
  // engine's mode of the same name over `walk`, prepared by process_pin,
  // for pixels_per_key * pool_size steps, appending to key_pool. A long walk
  // reads pixels on a second thread when `threads` is WalkThreads::two.
  void harvest_lowxor(WalkThreads threads = WalkThreads::one);
  void harvest_pixelxor(WalkThreads threads = WalkThreads::one);
  void harvest_lowmerge(WalkThreads threads = WalkThreads::one);
  void harvest_product(WalkThreads threads = WalkThreads::one);
  void harvest_colorcode(WalkThreads threads = WalkThreads::one);
  void harvest_simplepixel(WalkThreads threads = WalkThreads::one);

  // Prints a statistics table on standard error.
  void dump_ent(const EntStats& stats, Hdr hdr,
                std::optional<std::string_view> label = std::nullopt);

  // ---- Encryption (app/crypt_operations.cpp, over src/crypt) ----

  // Encrypts or decrypts, a piece at a time, the input named by input_name
  // (else input_path) to the output named by output_name (else output_path).
  // Throws for a missing key before reading.
  // `verified`, when given, is called in a decryption once the verifying
  // pass has found the reading that verifies, before anything is shown or
  // committed.
  void encrypt_file_or_stream(std::optional<std::string_view> input_name,
                              std::optional<std::string_view> output_name);
  void decrypt_file_or_stream(std::optional<std::string_view> input_name,
                              std::optional<std::string_view> output_name,
                              const std::function<void()>& verified = {});
  // The same for an age file: encrypts to the selected key's recipient (when
  // there is a key) and every -age-to recipient; decrypts `input` with the
  // selected key's identity, then those of -age-keys, in that order. Throws
  // std::runtime_error with an age fault kind (Fault::age_*) and the errors
  // of the input and the output.
  void encrypt_age(std::string_view input_name, std::string_view output_name);
  void decrypt_age(ContainerInput& input, std::string_view output_name);

  // ---- Members, in the order of the run record ----

  Pixmap image;
  std::vector<std::unique_ptr<Pixmap>> x_images;
  std::vector<int32_t> pin_digits;
  SecureString pin;
  std::string image_path;
  std::string input_path;
  std::string output_path;
  std::vector<std::string> x_paths;
  std::string factor = "0";
  std::optional<uint64_t> session_key;
  std::string mode_name;
  Mode mode = Mode::none;
  Survey survey = Survey::none;  // set by set_pin and set_mode: "*" asks for one
  CryptoChoice crypto_choice = CryptoChoice::aes_gcm;
  SecureBytes key_pool;
  std::vector<uint8_t> iv;  // the last encryption's outer IV field: written, never read
  IoConfig io_config;       // "01": base64 lines from standard input to standard output
  std::string eod_marker{kDefaultEodMarker};
  int32_t key_bits = 256;
  int32_t mode_key_bits = 256;  // key_bits when the mode was set: pixels_per_key counts by it
  int64_t key_index = -1;
  int64_t pool_size = 1024;
  int64_t keys_available = 0;
  bool do_encrypt = false;
  bool do_decrypt = false;
  bool key_style_given = false;              // -stdout was on the command line
  bool io_config_given = false;              // an io-config option was on the command line
  bool crypto_choice_given = false;          // -crypto was on the command line
  bool age_container = false;                // -crypto age: an age file
  bool age_read = false;                     // the last decryption read an age file
  std::vector<AgeRecipient> age_recipients;  // -age-to, in the order given
  std::vector<std::string> age_key_files;    // -age-keys, in the order given
  std::vector<AgeSecretKey> age_identities;  // read from them, in that order
  bool quiet = false;                        // -quiet: no report lines
  AgeOutput age_output = AgeOutput::none;    // -age-identity or -age-recipient
  std::map<std::string_view, option_handler> options;
  std::map<std::string_view, Mode> mode_names;
  std::map<Mode, harvest_function> harvesters;
  KeyStyles styles;
  int32_t work_level = 0;  // -work: 0 none, else the Argon2id level of harvest/pin_work.h
  SecureBytes pin_work;    // W, the last seed material of the walk; empty at level 0
  uint64_t pixels_per_key = 0;
  uint64_t total_pixels = 0;
  uint64_t prng_duplicates = 0;
  std::chrono::nanoseconds harvest_time{0};
  std::chrono::nanoseconds hash_time{0};
  std::chrono::nanoseconds decode_time{0};
  std::chrono::nanoseconds encrypt_time{0};
  std::chrono::nanoseconds decrypt_time{0};
  const CipherChoice* choice_read = nullptr;  // how the last decryption read its container
  std::chrono::nanoseconds work_time{0};
  pcg32 rng;  // increment 0x14057b7ef767814f, state 0x4d595df4d0f33173
  PixelDistribution pixel_dist;
  VisitedSet visited;
  // The walk over the images, moving rng, pixel_dist, visited and
  // prng_duplicates.
  PixelWalk walk{{rng, pixel_dist, visited, prng_duplicates}};

  // ---- Where secrets come from, beyond the run record ----

  // Set by "-pin -" ("-") or "-pin-file" (the path); read after the walk.
  std::optional<std::string> pin_source;
  // Set by "-key -" or "-key-file", with the key size known at that moment.
  std::optional<std::string> key_source;
  int32_t key_source_bits = 256;
  // True when key_index was derived from the PIN's digits: reports then hide it.
  bool key_index_from_pin = false;
  SecretWords secret_words = SecretWords::keep;
};

}  // namespace jorv
