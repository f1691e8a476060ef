// SPDX-License-Identifier: Apache-2.0

#include "crypt/secure.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace jorv {
namespace {

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds up to a page multiple: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* secret_pages(std::size_t bytes) {
  // mmap rejects a zero length. free_secret_pages makes the same substitution, so both reach the
  // same page count.
  if (bytes == 0) bytes = 1;
  const std::size_t length = whole_pages(bytes);
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  ::madvise(block, length, MADV_DONTDUMP);
  return block;
}

void free_secret_pages(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes == 0) bytes = 1;
  // Wiping must precede munmap, after which the address is no longer valid.
  CryptoPP::SecureWipeBuffer(static_cast<CryptoPP::byte*>(block), bytes);
  ::munmap(block, whole_pages(bytes));
}

}  // namespace jorv
