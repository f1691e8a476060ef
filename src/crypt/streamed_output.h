// The file form of an encryption written while the payload is still being
// sealed, so that writing the file costs the run next to nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/container.h"
#include "crypt/file_writing.h"
#include "crypt/secure.h"

namespace jorv {

// Writes the IV text and then the sealed payload of `buffer` to the file
// `name` as the outer sealing pass makes each piece final. The file appears
// under its name only at commit(); destroyed uncommitted, it leaves the
// target as it was.
class StreamedOutput {
 public:
  // Nothing is created until the first piece is final, so errors found
  // before sealing leave the target alone. `iv` and `buffer` must outlive
  // the object; the outer IV must be in `iv` when its pass begins.
  StreamedOutput(const std::vector<uint8_t>& iv, const SecureString& buffer, std::string_view name)
      : iv_(iv), buffer_(buffer), name_(name) {}

  // The progress to give the outer sealing pass, which seals buffer in place
  // from its first byte.
  SealProgress progress();

  // Waits for every piece to be written, then puts the file in place of the
  // target. Throws std::invalid_argument "Unable to create <name>" or
  // "Unable to write <name>".
  void commit();

 private:
  void start();

  const std::vector<uint8_t>& iv_;
  const SecureString& buffer_;
  std::string name_;
  std::string iv_text_;
  size_t written_ = 0;  // payload bytes handed to the writer
  std::optional<OutputFile> file_;
  std::optional<BackgroundWriter> writer_;  // uses file_, so goes first
};

}  // namespace jorv
