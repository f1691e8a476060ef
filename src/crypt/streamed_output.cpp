#include "crypt/streamed_output.h"

#include "crypt/encoding.h"

namespace jorv {

SealProgress StreamedOutput::progress() {
  return [this](size_t final_bytes) {
    if (!writer_) start();
    writer_->write(std::string_view(buffer_.data() + written_, final_bytes - written_));
    written_ = final_bytes;
  };
}

void StreamedOutput::commit() {
  if (!writer_) start();
  writer_->finish();
  file_->commit();
}

void StreamedOutput::start() {
  iv_text_ = to_hex_string(iv_);
  file_.emplace(name_);
  writer_.emplace(*file_);
  writer_->write(iv_text_);
}

}  // namespace jorv
