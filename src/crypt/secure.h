// SPDX-License-Identifier: Apache-2.0
// Buffers for secrets: PINs, keys and decrypted plaintext. Their blocks are
// kept out of core dumps and wiped when freed or moved by growth, whatever
// their length; wipe() clears one before it goes.
#pragma once

#include <cryptopp/misc.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace jorv {

// Memory for secrets: whole pages of their own, left out of core dumps (a
// core piped to a handler is written whatever RLIMIT_CORE says). Throws
// std::bad_alloc.
void* secret_pages(std::size_t bytes);
// Overwrites the block with zeros and hands its pages back.
void free_secret_pages(void* block, std::size_t bytes) noexcept;

// Allocates from secret_pages, so that every block is kept out of core dumps
// and overwritten with zeros before it is freed.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(secret_pages(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_secret_pages(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Text that is a secret (a PIN, a key in hexadecimal, a decrypted line): a
// string whose characters always live in WipingAllocator blocks, however
// short, never inside the object itself, so that nothing of them is left
// behind when it is destroyed, moved or grown. It reads like std::string:
// data() is followed by a '\0'.
class SecureString {
 public:
  using value_type = char;
  using size_type = std::size_t;
  using iterator = char*;
  using const_iterator = const char*;

  SecureString() = default;
  SecureString(std::string_view text) : SecureString(text.begin(), text.end()) {}
  SecureString(const char* text) : SecureString(std::string_view(text)) {}
  SecureString(size_type count, char c) { resize(count, c); }
  template <class Iterator>
  SecureString(Iterator first, Iterator last) {
    const auto count = static_cast<size_type>(std::distance(first, last));
    if (count == 0) return;
    chars_.reserve(count + 1);
    chars_.assign(first, last);
    chars_.push_back('\0');
  }

  const char* data() const { return chars_.empty() ? "" : chars_.data(); }
  char* data() { return chars_.empty() ? empty_ : chars_.data(); }
  const char* c_str() const { return data(); }
  size_type size() const { return chars_.empty() ? 0 : chars_.size() - 1; }
  size_type length() const { return size(); }
  bool empty() const { return size() == 0; }
  size_type capacity() const { return chars_.capacity() == 0 ? 0 : chars_.capacity() - 1; }
  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  char& operator[](size_type i) { return data()[i]; }
  char operator[](size_type i) const { return data()[i]; }
  char& back() { return data()[size() - 1]; }
  char back() const { return data()[size() - 1]; }
  operator std::string_view() const { return {data(), size()}; }

  void reserve(size_type n) { chars_.reserve(n + 1); }
  void resize(size_type n, char c = '\0') {
    if (n == 0 && chars_.empty()) return;
    if (chars_.empty()) chars_.push_back('\0');
    chars_.back() = c;
    chars_.resize(n + 1, c);
    chars_.back() = '\0';
  }
  void clear() { resize(0); }
  void push_back(char c) {
    if (chars_.empty()) chars_.push_back('\0');
    chars_.back() = c;
    chars_.push_back('\0');
  }
  void pop_back() { resize(size() - 1); }
  SecureString& append(std::string_view text) {
    if (text.empty()) return *this;
    if (!chars_.empty()) chars_.pop_back();
    chars_.insert(chars_.end(), text.begin(), text.end());
    chars_.push_back('\0');
    return *this;
  }
  SecureString& assign(std::string_view text) {
    clear();
    return append(text);
  }
  SecureString& assign(const char* text, size_type n) { return assign(std::string_view(text, n)); }
  SecureString& assign(size_type count, char c) {
    clear();
    resize(count, c);
    return *this;
  }
  SecureString& append(const char* text, size_type n) { return append(std::string_view(text, n)); }
  SecureString& operator+=(std::string_view text) { return append(text); }
  SecureString& operator+=(char c) {
    push_back(c);
    return *this;
  }
  std::string_view substr(size_type from, size_type n = std::string_view::npos) const {
    return std::string_view(*this).substr(from, n);
  }

  friend std::ostream& operator<<(std::ostream& out, const SecureString& text) {
    return out << std::string_view(text);
  }
  friend bool operator==(const SecureString& a, const SecureString& b) {
    return std::string_view(a) == std::string_view(b);
  }
  friend bool operator==(const SecureString& a, std::string_view b) {
    return std::string_view(a) == b;
  }
  friend bool operator==(const SecureString& a, const char* b) {
    return std::string_view(a) == std::string_view(b);
  }

 private:
  // The text, then one '\0'; nothing at all while the text is empty (a
  // moved-from string is empty too).
  std::vector<char, WipingAllocator<char>> chars_;
  char empty_[1] = {'\0'};  // what data() points at while the text is empty
};

// Overwrites every byte the string can hold with zeros and empties it.
inline void wipe(SecureString& s) {
  s.resize(s.capacity());
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(s.data()), s.size());
  s.clear();
}

// Overwrites the vector's bytes with zeros and empties it.
inline void wipe(SecureBytes& v) {
  CryptoPP::SecureWipeBuffer(v.data(), v.size());
  v.clear();
}

}  // namespace jorv
