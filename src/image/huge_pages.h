// SPDX-License-Identifier: Apache-2.0
// Memory for large buffers (rasters, a walk's visited set, a PNG file read
// whole, the JPEG decoder's coefficients), asked of the kernel in 2 MiB
// pages: one fault in place of 512, and the random reads of walks miss the
// TLB far less. On a virtual machine that traps every page fault, faulting a
// photograph's buffers in 4 KiB pages takes longer than decoding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace jorv {

struct FreeDeleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

// Returns `bytes` bytes of uninitialised memory (released with std::free). At
// 2 MiB and above it starts on a 2 MiB boundary and its whole 2 MiB pieces
// are advised as huge pages; the last, partial piece keeps small pages, so
// the memory resident never exceeds what the caller touches. Throws
// std::bad_alloc.
std::unique_ptr<uint8_t[], FreeDeleter> allocate_huge_pages(size_t bytes);

// Asks the kernel to back memory[0, bytes) with zeroed pages now rather than
// on first touch, leaving the bytes as they are. Only a hint: kernels before
// 5.14 ignore it.
void populate_for_writing(void* memory, size_t bytes);

// Size of one huge page.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

}  // namespace jorv
