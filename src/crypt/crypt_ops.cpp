// Placeholder until encryption lands.
#include <stdexcept>

#include "app/tessaret.h"

namespace jorv {

// Both arguments are ignored, and the result is an empty string.
SecureString Tessaret::gather_crypt_input(std::string_view, bool) { return {}; }
// Throws std::logic_error whatever the arguments, before touching a file or stream, so no call
// returns normally.
void Tessaret::encrypt_file_or_stream(std::optional<std::string_view>, std::optional<std::string_view>) {
  throw std::logic_error("Encryption is not available yet.");
}
void Tessaret::decrypt_file_or_stream(std::optional<std::string_view>, std::optional<std::string_view>) {
  throw std::logic_error("Decryption is not available yet.");
}
void Tessaret::distribute_crypt_output(std::string_view, std::string_view, bool) {}

}  // namespace jorv
