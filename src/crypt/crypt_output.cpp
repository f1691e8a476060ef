// Writing a crypt result: a raw file, text lines on standard output, or nothing.
#include <iostream>

#include "app/tessaret.h"
#include "crypt/base64.h"
#include "crypt/encoding.h"
#include "crypt/file_writing.h"

namespace jorv {
namespace {

// The raw form: the IV text (empty for a plaintext) and the bytes after it,
// put in place of the target only once all of it has been written.
void write_file(std::string_view iv_text, std::string_view result, std::string_view name,
                NewFileAccess access) {
  OutputFile file(name, access);
  file.write(iv_text);
  file.write(result);
  file.commit();
}

void print_line(std::string_view line) {
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout << '\n';
  flush_standard_output();
}

// The stream form: the IV text line (encryption only), the base64 line and
// the marker line. A failed write is reported rather than lost silently.
void print_lines(std::string_view iv_text, std::string_view result, std::string_view marker) {
  if (!iv_text.empty()) print_line(iv_text);
  print_line(base64::Encode<SecureString>(result));
  print_line(marker);
}

}  // namespace

char Tessaret::crypt_output_form() const { return io_config.size() >= 2 ? io_config[1] : '_'; }

bool Tessaret::crypt_output_is_file() const { return crypt_output_form() == 'f'; }

// A heap block wipes itself as it is freed; a short string lives inside the
// object and is wiped here.
void Tessaret::release_crypt_result() {
  if (crypt_result.capacity() <= SecureString().capacity()) wipe(crypt_result);
  SecureString().swap(crypt_result);
}

void Tessaret::distribute_crypt_output(std::string_view result, std::string_view name,
                                       bool encrypting) {
  const char form = crypt_output_form();
  if (form != 'f' && form != '1') return;
  const std::string iv_text = encrypting ? to_hex_string(iv) : std::string();
  if (form == 'f') {
    // A new file holding a decryption's plaintext is for the caller alone.
    write_file(iv_text, result, name,
               encrypting ? NewFileAccess::umask : NewFileAccess::owner_only);
  } else {
    print_lines(iv_text, result, eod_marker);
  }
  release_crypt_result();
}

}  // namespace jorv
