// SPDX-License-Identifier: Apache-2.0

#include "crypt/age_stream.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypt/age_fault.h"
#include "crypt/bulk_buffer.h"
#include "crypt/container.h"
#include "crypt/layer_thread.h"

namespace jorv {
namespace {

// Chunks handled in one batch: 2 MiB, of which each thread takes half. The
// memory of a run is a batch read, and the writer's three batches.
constexpr size_t kBatchChunks = 32;
constexpr size_t kWriterDepth = 3;

using Nonce = std::array<uint8_t, 12>;

Nonce chunk_nonce(uint64_t counter, bool last) {
  Nonce nonce{};
  for (size_t i = 0; i < 8; ++i) nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// Reads a source a batch at a time, one byte beyond the batch, so that the
// batch that holds the last byte is known as the last. With read-ahead, the
// next batch is read on a thread of its own while the caller works on this
// one.
class Batches {
 public:
  Batches(CryptSource& in, size_t batch, ReadAhead ahead)
      : in_(in), buffers_{BulkBuffer(batch + 1), BulkBuffer(batch + 1)} {
    if (ahead == ReadAhead::yes) reader_.emplace();
    read_ahead();
  }

  // The next batch's bytes (a full batch unless it is the last) and whether
  // it is the last. The bytes stay until the next call. Throws what the
  // source threw.
  std::pair<std::string_view, bool> next() {
    if (reader_) {
      reader_->wait();
    } else {
      read_batch();
    }
    const Batch batch = ahead_;
    if (reader_ && !batch.last) read_ahead();
    done_ += batch.bytes.size();
    return {batch.bytes, batch.last};
  }
  uint64_t done() const { return done_; }

 private:
  struct Batch {
    std::string_view bytes;
    bool last = false;
  };

  void read_ahead() {
    if (reader_) reader_->post([this] { read_batch(); });
  }

  // Fills the buffer not handed out last, starting with the byte read beyond
  // the batch before.
  void read_batch() {
    BulkBuffer& buffer = buffers_[filling_];
    filling_ ^= 1;
    size_t have = 0;
    if (carried_) buffer.data()[have++] = carry_;
    while (have < buffer.size()) {
      const size_t n = in_.read(buffer.data() + have, buffer.size() - have);
      if (n == 0) break;
      have += n;
    }
    carried_ = have == buffer.size();
    if (carried_) carry_ = buffer.data()[--have];
    ahead_ = {{buffer.data(), have}, !carried_};
  }

  CryptSource& in_;
  std::array<BulkBuffer, 2> buffers_;  // may hold plaintext
  // The reader's own, on whichever thread reads.
  size_t filling_ = 0;
  bool carried_ = false;
  char carry_ = 0;
  Batch ahead_;
  uint64_t done_ = 0;
  std::optional<LayerThread> reader_;  // started last, stopped first
};

// One pass of the payload's cipher for each of the two threads of split().
std::array<CipherPass, 2> chunk_passes(bool sealing, std::span<const uint8_t> key) {
  return {CipherPass(Cipher::chacha20_poly1305, sealing, key),
          CipherPass(Cipher::chacha20_poly1305, sealing, key)};
}

// Runs job(0, 0) to job(count - 1, ...), the first half on `helper` (worker
// 0), the rest here (worker 1).
void split(LayerThread& helper, size_t count, const std::function<void(size_t, size_t)>& job) {
  const size_t half = count / 2;
  if (half > 0) {
    helper.post([&job, half] {
      for (size_t i = 0; i < half; ++i) job(i, 0);
    });
  }
  for (size_t i = half; i < count; ++i) job(i, 1);
  helper.wait();
}

size_t chunks_in(size_t bytes, size_t chunk) { return (bytes + chunk - 1) / chunk; }

void seal_chunk(CipherPass& pass, std::string_view plain, char* out, uint64_t counter, bool last) {
  const Nonce nonce = chunk_nonce(counter, last);
  pass.start(nonce);
  pass.process(plain.data(), plain.size(), out);
  pass.seal_tag(out + plain.size());
}

bool open_chunk(CipherPass& pass, std::string_view sealed, char* out, uint64_t counter, bool last) {
  if (sealed.size() < kAgeTagBytes) return false;
  const Nonce nonce = chunk_nonce(counter, last);
  const size_t length = sealed.size() - kAgeTagBytes;
  pass.start(nonce);
  pass.process(sealed.data(), length, out);
  return pass.verify_tag(sealed.data() + length);
}

// What became of a chunk. A full chunk that opens only under the other
// last-chunk flag is genuine plaintext in the wrong place: it is released,
// as age releases it, and the payload fails after it.
enum Opened : uint8_t { kRefused, kOpened, kMisplaced };

Opened open_in_place(CipherPass& pass, std::string_view sealed, char* out, uint64_t counter,
                     bool last) {
  // An empty chunk may be the last only where it is the only one.
  if (last && sealed.size() == kAgeTagBytes && counter > 0) return kRefused;
  if (open_chunk(pass, sealed, out, counter, last)) return kOpened;
  if (sealed.size() == kAgeSealedChunk && open_chunk(pass, sealed, out, counter, !last)) {
    return kMisplaced;
  }
  return kRefused;
}

[[noreturn]] void refuse_chunk(std::string_view sealed, uint64_t counter, bool last,
                               Opened opened) {
  std::string reason = "does not authenticate: the file is damaged";
  if (opened == kMisplaced) {
    reason = last ? "is not marked as the last, but the file ends after it"
                  : "is marked as the last, but more data follows it";
  } else if (sealed.size() < kAgeTagBytes) {
    reason = "is cut short";
  } else if (last && sealed.size() == kAgeTagBytes && counter > 0) {
    reason = "is an empty last chunk after others";
  } else if (last) {
    reason = "is not a valid last chunk: the file is damaged or cut short";
  }
  throw AgeError(AgeFault::payload,
                 "The age payload's chunk " + std::to_string(counter) + " " + reason + ".");
}

}  // namespace

ReadAhead read_ahead_for(const CryptSource& in) {
  return in.size() ? ReadAhead::yes : ReadAhead::no;
}

void seal_age_payload(CryptSource& in, CryptSink& out, std::span<const uint8_t> key,
                      ReadAhead ahead, const AgeProgress& progress) {
  Batches batches(in, kBatchChunks * kAgeChunk, ahead);
  PieceWriter writer(out, kBatchChunks * kAgeSealedChunk, kWriterDepth);
  auto passes = chunk_passes(true, key);
  LayerThread helper;
  for (uint64_t counter = 0;;) {
    const auto [plain, last] = batches.next();
    const size_t count = std::max<size_t>(1, chunks_in(plain.size(), kAgeChunk));
    char* sealed = writer.buffer();
    split(helper, count, [&, plain = plain, last = last](size_t i, size_t worker) {
      const size_t length = std::min(kAgeChunk, plain.size() - i * kAgeChunk);
      seal_chunk(passes[worker], plain.substr(i * kAgeChunk, length), sealed + i * kAgeSealedChunk,
                 counter + i, last && i + 1 == count);
    });
    writer.push(plain.size() + count * kAgeTagBytes);
    counter += count;
    if (progress) progress(batches.done());
    if (last) break;
  }
  writer.finish();
}

void open_age_payload(CryptSource& in, CryptSink& out, std::span<const uint8_t> key,
                      ReadAhead ahead, const AgeProgress& progress) {
  Batches batches(in, kBatchChunks * kAgeSealedChunk, ahead);
  PieceWriter writer(out, kBatchChunks * kAgeChunk, kWriterDepth);
  auto passes = chunk_passes(false, key);
  LayerThread helper;
  for (uint64_t counter = 0;;) {
    const auto [sealed, last] = batches.next();
    if (sealed.empty()) throw AgeError(AgeFault::payload, "The age payload has no chunk.");
    const size_t count = chunks_in(sealed.size(), kAgeSealedChunk);
    const auto piece = [&, sealed = sealed](size_t i) {
      return sealed.substr(i * kAgeSealedChunk, kAgeSealedChunk);
    };
    char* plain = writer.buffer();
    std::vector<Opened> opened(count);
    split(helper, count, [&, last = last](size_t i, size_t worker) {
      opened[i] = open_in_place(passes[worker], piece(i), plain + i * kAgeChunk, counter + i,
                                last && i + 1 == count);
    });
    const size_t good =
        std::find_if(opened.begin(), opened.end(), [](Opened o) { return o != kOpened; }) -
        opened.begin();
    // Misplaced chunks are full: their plaintext is released with the others.
    const size_t released = good + (good < count && opened[good] == kMisplaced ? 1 : 0);
    writer.push(std::min(sealed.size(), released * kAgeSealedChunk) - released * kAgeTagBytes);
    if (good < count) {
      writer.finish();
      refuse_chunk(piece(good), counter + good, last && good + 1 == count, opened[good]);
    }
    counter += count;
    if (progress) progress(batches.done());
    if (last) break;
  }
  writer.finish();
}

}  // namespace jorv
