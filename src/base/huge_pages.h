// SPDX-License-Identifier: Apache-2.0
// Memory for large buffers (rasters, a walk's visited set, a PNG file read
// whole, the JPEG decoder's coefficients, the pieces of a crypt run), asked of
// the kernel in 2 MiB pages: one fault in place of 512, and the random reads
// of walks miss the TLB far less. On a virtual machine that traps every page
// fault, faulting a photograph's buffers in 4 KiB pages takes longer than
// decoding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace jorv {

// Size of one huge page.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Maps `bytes` zero-filled bytes in pages of their own (at least one byte).
// At 2 MiB and above they start on a 2 MiB boundary and their whole 2 MiB
// pieces are advised as huge pages; the last, partial piece keeps small
// pages, so the memory resident never exceeds what the caller touches.
// Throws std::bad_alloc.
void* map_pages(size_t bytes);
// Gives back what map_pages(bytes) returned.
void unmap_pages(void* memory, size_t bytes) noexcept;

// Gives back a block of allocate_huge_pages(bytes).
struct HugePagesDeleter {
  size_t bytes = 0;
  void operator()(void* memory) const noexcept;
};

// Returns `bytes` bytes of memory: from map_pages at 2 MiB and above, from
// the heap (uninitialised) below. Throws std::bad_alloc.
std::unique_ptr<uint8_t[], HugePagesDeleter> allocate_huge_pages(size_t bytes);

// Asks the kernel to back memory[0, bytes) with zeroed pages now rather than
// on first touch, leaving the bytes as they are. Only a hint: kernels before
// 5.14 ignore it.
void populate_for_writing(void* memory, size_t bytes);

}  // namespace jorv
