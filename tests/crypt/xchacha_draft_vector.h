// SPDX-License-Identifier: Apache-2.0
// The XChaCha20-Poly1305 test vector of draft-irtf-cfrg-xchacha-03, appendix
// A.3.1, in hexadecimal (the plaintext as text); kSealed is the ciphertext
// followed by the tag.
#pragma once

namespace jorv::testing::xchacha_draft {

inline constexpr char kKey[] = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
inline constexpr char kIv[] = "404142434445464748494a4b4c4d4e4f5051525354555657";
inline constexpr char kAad[] = "50515253c0c1c2c3c4c5c6c7";
inline constexpr char kPlaintext[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";
inline constexpr char kSealed[] =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
    "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
    "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
    "21f9664c97637da9768812f615c68b13b52e"
    "c0875924c1c7987947deafd8780acf49";

}  // namespace jorv::testing::xchacha_draft
