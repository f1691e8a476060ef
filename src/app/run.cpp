#include "app/run.h"

#include <iostream>

namespace jorv {
namespace {

int64_t milliseconds(std::chrono::nanoseconds d) { return d.count() / 1'000'000; }
int64_t microseconds(std::chrono::nanoseconds d) { return d.count() / 1'000; }

void report_harvest(Tessaret& t) {
  t.harvest();
  std::cerr << "Selected key=" << t.key_index << std::endl;
  format_output(t);
  std::cerr << "Image decode time=" << milliseconds(t.decode_time) << "ms" << std::endl;
  std::cerr << "Image hash time=" << milliseconds(t.hash_time) << "ms" << std::endl;
  std::cerr << "Key harvest time=" << microseconds(t.harvest_time) << "mus" << std::endl;
  std::cerr << "PRNG duplicates=" << t.prng_duplicates << " in " << t.visited.size() << " pixels"
            << std::endl;
}

}  // namespace

void run(Tessaret& t) {
  if (t.key_pool.empty()) report_harvest(t);
  if (t.do_encrypt) {
    t.encrypt_file_or_stream(std::nullopt, std::nullopt);
    std::cerr << "File encryption time=" << milliseconds(t.encrypt_time) << "ms" << std::endl;
  } else if (t.do_decrypt) {
    t.decrypt_file_or_stream(std::nullopt, std::nullopt);
    std::cerr << "File decryption time=" << milliseconds(t.decrypt_time) << "ms" << std::endl;
  }
}

}  // namespace jorv
