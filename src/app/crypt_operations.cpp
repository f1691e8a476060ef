// SPDX-License-Identifier: Apache-2.0
// The run's crypt operations: its settings handed to the crypt engine, and
// the time each operation takes.
#include <chrono>
#include <memory>

#include "app/tessaret.h"
#include "crypt/container.h"
#include "crypt/crypt_driver.h"
#include "crypt/crypt_streams.h"

namespace jorv {
namespace {

using Clock = std::chrono::steady_clock;

CryptForm form_of(char side) {
  switch (side) {
    case 'f': return CryptForm::file;
    case '1': return CryptForm::text;
    default: return CryptForm::none;
  }
}

// The input side of io_config: a file, or base64 lines on standard input.
CryptForm input_form(const Tessaret& t) {
  return t.io_config.starts_with('f') ? CryptForm::file : CryptForm::text;
}

PoolKeys pool_keys(const Tessaret& t) {
  return {ByteView(t.key_pool), t.key_bits, t.pool_size, t.key_index};
}

}  // namespace

char Tessaret::crypt_output_form() const { return io_config.size() >= 2 ? io_config[1] : '_'; }

void Tessaret::encrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  const CipherChoice& choice = cipher_choice(crypto_choice);
  const LayerKeys keys = layer_keys(pool_keys(*this), choice);
  ContainerSealer sealer(choice, keys.key, keys.outer);
  iv = sealer.iv();
  const auto source =
      open_crypt_input(input_form(*this), input_name.value_or(input_path), eod_marker);
  const auto start = Clock::now();
  const auto sink =
      open_crypt_output(form_of(crypt_output_form()), output_name.value_or(output_path),
                        sealer.head_size(), false, eod_marker);
  encrypt_stream(*source, *sink, sealer, !quiet);
  encrypt_time = Clock::now() - start;
}

void Tessaret::decrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name,
                                      const std::function<void()>& verified) {
  const CipherChoice* given = crypto_choice_given ? &cipher_choice(crypto_choice) : nullptr;
  ContainerInput input = open_container_input(input_form(*this), input_name.value_or(input_path),
                                              given, crypto_choice, pool_size == 1);
  const auto target = open_crypt_output(form_of(crypt_output_form()),
                                        output_name.value_or(output_path), 0, true, eod_marker);
  const auto start = Clock::now();
  choice_read = &decrypt_container(input, *target, pool_keys(*this), eod_marker, !quiet, verified);
  decrypt_time = Clock::now() - start;
}

}  // namespace jorv
