#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0

"""Independent reference of the age identity that tessaret derives from a key.

The identity's 32 bytes are HKDF-SHA-256 of the key with no salt and the info
"tessaret age identity" (Python's cryptography package); the recipient is
their X25519 public key (PyNaCl); both are written in Bech32 as BIP 173
defines it, with age's human-readable parts. Run with Debian's /usr/bin/python3
(python3-cryptography, python3-nacl):

    /usr/bin/python3 tests/age_reference.py KEY-HEX...

prints, for each key, its identity and its recipient on one line.
"""
import sys

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
INFO = b"tessaret age identity"


def polymod(values):
    generator = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    check = 1
    for v in values:
        top = check >> 25
        check = (check & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            check ^= generator[i] if top >> i & 1 else 0
    return check


def five_bit(data):
    bits = "".join("{:08b}".format(b) for b in data)
    bits += "0" * (-len(bits) % 5)
    return [int(bits[i:i + 5], 2) for i in range(0, len(bits), 5)]


def encode(hrp, values):
    """BIP 173 text of the 5-bit `values` under the lower-case part `hrp`."""
    expanded = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]
    check = polymod(expanded + values + [0] * 6) ^ 1
    values = values + [check >> 5 * (5 - i) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[v] for v in values)


def identity(key):
    """(identity, recipient) of the key's bytes."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
    from nacl.bindings import crypto_scalarmult_base

    secret = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=INFO).derive(key)
    return encode("age-secret-key-", five_bit(secret)).upper(), encode("age", five_bit(crypto_scalarmult_base(secret)))


def self_check():
    """Two of BIP 173's vectors: an empty data part, and its first address
    (witness version 0, then the program's bytes)."""
    assert encode("a", []) == "a12uel5l"
    program = bytes.fromhex("751e76e8199196d454941c45d1b3a323f1433bd6")
    assert encode("bc", [0] + five_bit(program)) == "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"


if __name__ == "__main__":
    self_check()
    for word in sys.argv[1:]:
        print(*identity(bytes.fromhex(word)))
