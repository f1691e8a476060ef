// SPDX-License-Identifier: Apache-2.0
// Which files a crypt run reads and writes, settled and checked once the whole
// command line is in, so that a run that cannot do what it was asked stops
// before it reads an image or writes a byte.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/tessaret.h"
#include "crypt/streamed_output.h"

namespace jorv {
namespace {

std::string output_side_text(OutputForm form) {
  return form == OutputForm::text_stdout ? "writes standard output" : "writes nothing";
}

// Without an io-config option, a file named with -text or -output is the side
// it names; the other side stays on the standard streams.
void choose_sides(Tessaret& t) {
  t.io_config = {t.input_path.empty() ? InputForm::text_stdin : InputForm::file,
                 t.output_path.empty() ? OutputForm::text_stdout : OutputForm::file};
}

void require_names(const Tessaret& t) {
  if (t.io_config.input == InputForm::file && t.input_path.empty()) {
    throw std::invalid_argument("No input file: give -text FILE");
  }
  if (t.io_config.output == OutputForm::file && t.output_path.empty()) {
    throw std::invalid_argument("No output file: give -output FILE");
  }
}

void refuse_unused_names(const Tessaret& t) {
  if (t.io_config.input != InputForm::file && !t.input_path.empty()) {
    throw std::invalid_argument("-text " + t.input_path + " is unused: io-config " +
                                t.io_config.code() + " reads standard input");
  }
  const OutputForm output = t.io_config.output;
  if (output != OutputForm::file && !t.output_path.empty()) {
    throw std::invalid_argument("-output " + t.output_path + " is unused: io-config " +
                                t.io_config.code() + " " + output_side_text(output));
  }
}

// The same file under any name: links and other spellings count.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

// A secret read from a file (not the terminal, "-").
bool from_file(const std::optional<std::string>& source) { return source && *source != "-"; }

// Writing over an image, the PIN file or the key file would destroy the key
// of every file sealed with it.
void refuse_key_material_as_output(const Tessaret& t) {
  if (t.io_config.output != OutputForm::file || t.output_path == kStandardStream) return;
  bool clash = !t.image_path.empty() && same_file(t.output_path, t.image_path);
  for (const std::string& x_path : t.x_paths) clash = clash || same_file(t.output_path, x_path);
  if (clash) throw std::invalid_argument("Output file is one of the images: " + t.output_path);
  if (from_file(t.pin_source) && same_file(t.output_path, *t.pin_source)) {
    throw std::invalid_argument("Output file is the PIN file: " + t.output_path);
  }
  if (from_file(t.key_source) && same_file(t.output_path, *t.key_source)) {
    throw std::invalid_argument("Output file is the key file: " + t.output_path);
  }
}

// What only a crypt run uses, given to a run that only shows the key.
void refuse_crypt_options(const Tessaret& t) {
  std::string given;
  if (!t.input_path.empty()) {
    given = "-text " + t.input_path;
  } else if (!t.output_path.empty()) {
    given = "-output " + t.output_path;
  } else if (t.io_config_given) {
    given = "An io-config option (-x " + t.io_config.code() + ")";
  } else {
    return;
  }
  throw std::invalid_argument(given +
                              " is for encrypting or decrypting: give -e or -d with it (without "
                              "them a run only shows the key).");
}

}  // namespace

void Tessaret::check_crypt_files() {
  if (!do_encrypt && !do_decrypt) return refuse_crypt_options(*this);
  refuse_survey_with_crypt();
  if (!io_config_given) choose_sides(*this);
  require_names(*this);
  refuse_unused_names(*this);
  refuse_key_material_as_output(*this);
}

// A survey's keys come from random PINs or from the last mode tried: a file
// sealed with one could not be opened again.
void Tessaret::refuse_survey_with_crypt() const {
  if (!(do_encrypt || do_decrypt) || !key_pool.empty() || key_source) return;
  if (surveys_pins(survey)) {
    throw std::invalid_argument(
        "-pin '*' surveys 100 random PINs and makes no key to encrypt or decrypt with: give the "
        "PIN, or leave out -e and -d.");
  }
  if (surveys_modes(survey)) {
    throw std::invalid_argument(
        "-mode '*' surveys all six modes and makes no key to encrypt or decrypt with: give one "
        "mode, or leave out -e and -d.");
  }
}

}  // namespace jorv
