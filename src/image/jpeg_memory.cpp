// SPDX-License-Identifier: Apache-2.0
// The memory libjpeg asks of the system, in place of the library's own
// malloc-based functions. A progressive JPEG keeps every coefficient of the
// image until its last scan, three times the size of its pixels, and
// libjpeg zeroes it all before the first scan: in 4 KiB pages, faulting that
// memory in costs more than decoding some of the scans. Large buffers come
// in 2 MiB pages instead, one fault in place of 512.
//
// The linker must take these definitions before the library's: the build
// names jpeg_get_large as undefined from the start, so this file is linked
// in from the start. The set of functions is libjpeg's jmemsys.h.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/huge_pages.h"

// jpeglib.h needs size_t and FILE declared; jerror.h comes after it.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

struct backing_store_struct;

extern "C" {

void* jpeg_get_small(j_common_ptr, size_t bytes) { return std::malloc(bytes); }

void jpeg_free_small(j_common_ptr, void* object, size_t) { std::free(object); }

// libjpeg checks for a null pointer and reports it as out of memory.
void* jpeg_get_large(j_common_ptr, size_t bytes) {
  try {
    return jorv::allocate_huge_pages(bytes).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// libjpeg gives back each large object with the size it asked for.
void jpeg_free_large(j_common_ptr, void* object, size_t bytes) {
  jorv::HugePagesDeleter{bytes}(object);
}

// As libjpeg's own: all that is asked for, or what max_memory_to_use leaves.
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t max_bytes_needed,
                          size_t already_allocated) {
  const auto limit = static_cast<size_t>(cinfo->mem->max_memory_to_use);
  if (limit == 0) return max_bytes_needed;
  return limit > already_allocated ? limit - already_allocated : 0;
}

// Never reached while jpeg_mem_available grants everything asked for.
void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) {
  ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}

long jpeg_mem_init(j_common_ptr) { return 0; }

void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
