// SPDX-License-Identifier: Apache-2.0
// Crypt input and output a piece at a time, so that a file of any size is
// encrypted or decrypted in a few MiB of memory: sources of input bytes,
// sinks of result bytes, a writer that hands pieces to a sink on a second
// thread, and a spool that keeps a container until it has been verified.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "crypt/bulk_buffer.h"
#include "crypt/layer_thread.h"

namespace jorv {

// Bytes of plaintext or container handled in one step.
inline constexpr size_t kCryptPiece = size_t{2} << 20;

// The input or output file name that stands for standard input or output.
inline constexpr std::string_view kStandardStream = "-";

// A raw container file holds more than this: an IV text and a tag at least.
inline constexpr uint64_t kShortestContainerFile = 33;

// The input of a crypt operation: the raw bytes of a file, or the bytes that
// base64 lines stand for.
class CryptSource {
 public:
  virtual ~CryptSource() = default;
  // Writes up to `max` (> 0) bytes to `out`; returns 0 only at the end.
  // Throws on input that cannot be read or decoded.
  virtual size_t read(char* out, size_t max) = 0;
  // The number of bytes read() will give in all, where known beforehand.
  virtual std::optional<uint64_t> size() const { return std::nullopt; }
  // True if rewind() can start the input again from its first byte.
  virtual bool rewindable() const { return false; }
  // Starts again from the first byte. Throws std::logic_error unless
  // rewindable(), or the error of the input that cannot be re-read.
  virtual void rewind() { throw std::logic_error("input cannot be read again"); }
  // Reads up to `max` bytes from `offset` without moving, for an input that
  // can be read again at any place (a regular file); 0 at its end. Throws
  // std::logic_error for any other input, or the input's read error.
  virtual size_t read_at(uint64_t offset, char* out, size_t max) {
    (void)offset, (void)out, (void)max;
    throw std::logic_error("input cannot be read again");
  }
};

// The destination of a crypt result.
class CryptSink {
 public:
  virtual ~CryptSink() = default;
  // Takes the next bytes of the result. Called from one thread at a time.
  virtual void write(std::string_view bytes) = 0;
  // The result is whole: shows it under its name or ends its lines. Without
  // commit() a file target stays as it was.
  virtual void commit() = 0;
  // True when what write() takes reaches a reader at once and cannot be
  // taken back (standard output, a FIFO, a terminal, a device): a decryption
  // then writes only what has already verified.
  virtual bool in_place() const { return false; }
  // Another result for the same target, found when this one was opened and
  // not looked up again: whichever of them is committed is the result.
  // Nothing where the target is written in place.
  virtual std::unique_ptr<CryptSink> another() { return nullptr; }
};

// Hands pieces to a sink on a second thread (a LayerThread) while the caller
// fills the next ones, in order, holding at most `depth` pieces of
// `capacity` bytes. Where no thread can be started, push() writes before it
// returns.
class PieceWriter {
 public:
  PieceWriter(CryptSink& sink, size_t capacity, size_t depth = 3);
  // Stops after the piece being written; later pieces are dropped.
  ~PieceWriter() = default;
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // A free buffer of `capacity` bytes, once the writer has one. Throws the
  // failure of an earlier write.
  char* buffer();
  // Queues the first `n` bytes of the buffer last given by buffer().
  void push(size_t n);
  // Waits until every piece is written. Throws the failure of any write.
  void finish();

 private:
  void write_piece(size_t index, size_t length);

  CryptSink& sink_;
  std::vector<BulkBuffer> buffers_;  // they may hold plaintext
  std::deque<size_t> free_;
  size_t current_ = 0;
  bool failed_ = false;  // a write failed: no buffer comes back
  std::mutex mutex_;
  std::condition_variable changed_;
  LayerThread writer_;  // last: stopped before the buffers go
};

// Keeps the bytes written to it and gives them back from the start: in
// memory up to a few MiB, beyond that in an unnamed temporary file (mode
// 0600, in $TMPDIR or else /tmp, never elsewhere) that disappears with the
// process, however it ends. Once the file cannot take more, what was kept is
// let go and later writes are only counted, so that commit() can say how
// much room the whole input needed.
class Spool : public CryptSink, public CryptSource {
 public:
  Spool() = default;
  ~Spool() override;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Keeps `bytes`, or only counts them once the file has failed.
  void write(std::string_view bytes) override;
  // True once the file has failed: nothing more is kept.
  bool failed() const { return write_error_ != 0; }
  // Rewinds for reading. After a failure, throws std::invalid_argument
  // "Unable to write a temporary file in <folder> (<whether TMPDIR named
  // it>): <reason>; it needed <n> bytes", n being every byte written, with a
  // hint.
  void commit() override;
  size_t read(char* out, size_t max) override;
  std::optional<uint64_t> size() const override { return size_; }
  bool rewindable() const override { return true; }
  void rewind() override { commit(); }

 private:
  bool open_file();
  void give_up(int error);
  [[noreturn]] void fail(std::string_view what, int error) const;

  std::string folder_;         // where the file is, once there is one
  bool folder_named_ = false;  // by TMPDIR
  std::string memory_;
  int fd_ = -1;
  uint64_t file_read_ = 0;
  uint64_t size_ = 0;
  size_t read_from_memory_ = 0;
  int write_error_ = 0;  // why the file could take no more
};

// Runs `source` through `step` into `sink` piece by piece, the writing on a
// second thread: `step(in, out)` turns the input bytes `in` into result bytes
// at `out` (room for in.size() + `slack`) and returns their count; `last(out)`
// writes the bytes that follow the input (room for `slack`). `sink` is left
// uncommitted. `progress` is told the input bytes done after each piece.
void pump(CryptSource& source, CryptSink& sink, size_t slack,
          const std::function<size_t(std::string_view, char*)>& step,
          const std::function<size_t(char*)>& last, const std::function<void(uint64_t)>& progress);

}  // namespace jorv
