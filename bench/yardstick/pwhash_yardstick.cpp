// SPDX-License-Identifier: Apache-2.0
// The work-factor yardstick of bench/work_ratios.py: libsodium's own
// crypto_pwhash (Argon2id 1.3) once, with the limits given, as any program
// that hashes a password would call it; with 0 passes it only starts.
//   pwhash_yardstick PASSES MEMORY_BYTES
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 || sodium_init() < 0) return 2;
  const unsigned long long passes = std::strtoull(argv[1], nullptr, 10);
  const size_t memory = std::strtoull(argv[2], nullptr, 10);
  if (passes == 0) return 0;
  const char password[] = "27182818";
  unsigned char salt[crypto_pwhash_SALTBYTES] = {1, 2, 3};
  unsigned char out[32];
  if (crypto_pwhash(out, sizeof out, password, sizeof password - 1, salt, passes, memory,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    std::fputs("out of memory\n", stderr);
    return 1;
  }
  return out[0] == 0 && out[1] == 0 ? 3 : 0;  // keeps the hash from being optimised away
}
