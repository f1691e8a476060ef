// SPDX-License-Identifier: Apache-2.0
// Encryption and decryption of a whole input, a piece at a time, with keys
// from a pool.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "crypt/container.h"
#include "crypt/container_reading.h"
#include "crypt/streamed_output.h"

namespace jorv {

// A pool of keys: `pool` holds `pool_size` keys of key_bits / 8 bytes back to
// back, and `index` selects the one to use.
struct PoolKeys {
  ByteView pool;
  int32_t key_bits = 256;
  int64_t pool_size = 0;
  int64_t index = 0;
};

// The keys of a crypto choice: the selected key k, and for the cascade's
// outer layer key (k + 1) mod pool_size.
struct LayerKeys {
  ByteView key, outer;
};

// The keys `choice` uses from `keys`. Throws std::invalid_argument "No key
// available for the crypt operation." for an empty pool or a key size of
// 0, and "Key index outside the key pool." for an index the pool lacks.
LayerKeys layer_keys(const PoolKeys& keys, const CipherChoice& choice);

// Seals `source` into `sink` with `sealer`, a piece at a time, then commits
// the sink. A progress line shows on a terminal when `shown`. Throws what
// reading and writing throw.
void encrypt_stream(CryptSource& source, CryptSink& sink, ContainerSealer& sealer, bool shown);

// Opens the container `input` into `target` under the first of its readings
// whose tags all verify, the text form's lines ended by `marker`; the
// target is committed only then (`verified`, when given, is called just
// before), and a target that shows what it gets at once gets nothing
// unverified. Returns the crypto choice that read the container. Throws the
// first reading's failure (Fault::tag_mismatch for a wrong key or a changed
// container) when none verifies, before the target holds anything.
const CipherChoice& decrypt_container(ContainerInput& input, CryptSink& target,
                                      const PoolKeys& keys, std::string_view marker, bool shown,
                                      const std::function<void()>& verified = {});

}  // namespace jorv
