// SPDX-License-Identifier: Apache-2.0
// Taking back a result written in place into a regular file (standard output
// redirected to one, or /dev/stdout): the file is cut back to the length it
// had, so that it holds the whole result or nothing of it.
#pragma once

#include <sys/types.h>

namespace jorv {

// Notes where a result written to `fd` begins. Only a regular file whose
// write position is its end (">" or ">>") is ever cut back; anything else
// (a pipe, a terminal, a file written in the middle) is left as it is.
class CutBack {
 public:
  explicit CutBack(int fd);
  // Cuts the file back unless keep() was called.
  ~CutBack();
  CutBack(const CutBack&) = delete;
  CutBack& operator=(const CutBack&) = delete;

  // The result is whole: syncs it to disk and keeps it. Returns false, with
  // errno, when the sync fails (file systems that cannot sync pass).
  bool keep();
  // True when `fd` is a regular file that would be cut back.
  bool regular() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // -1 when nothing is to be cut back
  off_t start_ = 0;
};

}  // namespace jorv
