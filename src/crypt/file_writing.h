// Writing results to files without ever leaving half of one behind.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace jorv {

// A file result written in pieces and shown at once. A regular or missing
// target is written to a temporary file in its folder and renamed over it by
// commit(), keeping an existing file's permissions; a target that exists and is
// not a regular file (a terminal, /dev/null, a FIFO) is written in place.
// An uncommitted OutputFile removes its temporary and leaves the target as it was.
class OutputFile {
 public:
  // Throws std::invalid_argument "Unable to create <name>" (also for an empty
  // name or a directory).
  explicit OutputFile(std::string_view name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `bytes`. Throws std::invalid_argument "Unable to write <name>".
  void write(std::string_view bytes);
  // Closes the file and puts it in place of the target. Throws like write().
  void commit();

 private:
  [[noreturn]] void fail_write() const;

  std::string name_;  // as the user gave it, for messages
  std::string target_;
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
};

// Writes pieces of a result to an OutputFile on a second thread, in order,
// while the caller goes on producing the pieces that follow. Every piece must
// stay in memory, unchanged, until finish() returns or the writer is gone.
// Where no thread can be started, write() writes before it returns.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(OutputFile& file);
  // Stops once the piece being written is done; later pieces are dropped and
  // the file is left uncommitted.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues `piece` after the pieces before it. Throws the error of an earlier
  // piece that failed to write ("Unable to write <name>").
  void write(std::string_view piece);
  // Waits until every piece is written. Throws like write().
  void finish();

 private:
  void write_queued();
  void rethrow_failure();  // with mutex_ held

  OutputFile& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string_view> queue_;
  bool writing_ = false;  // a piece is out of the queue and being written
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // started last, once every other member is set
};

// Writes `bytes` to the file `name`, replacing its contents (append false,
// through an OutputFile) or after them (append true; a failed append cuts the
// file back to its former length). Throws std::invalid_argument "Unable to
// create <name>" or "Unable to write <name>".
void string_to_file(std::string_view bytes, std::string_view name, bool append);

}  // namespace jorv
