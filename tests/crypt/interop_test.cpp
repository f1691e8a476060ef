// SPDX-License-Identifier: Apache-2.0
// Containers of several pieces against independent AEAD code: Python's
// cryptography package (AES-GCM, OpenSSL underneath) and PyNaCl
// (XChaCha20-Poly1305, libsodium underneath), each opening what the program
// sealed and sealing what the program opens. Skipped where Debian's
// python3-cryptography or python3-nacl is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::read_file;
using testing::run_tessaret;
using testing::TempDir;
using testing::write_file;

using testing::kKey;
// An absolute path, so a different python3 found earlier on PATH cannot be picked up.
const char kPython[] = "/usr/bin/python3";

// Seals or opens a raw container: python3 SCRIPT seal|open CHOICE KEY IN OUT.
const char kScript[] = R"(import os, sys
mode, choice, key, source, target = sys.argv[1:]
key = bytes.fromhex(key)
data = open(source, "rb").read()
if choice == "a":
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    head = 32
    seal = lambda iv, m: AESGCM(key).encrypt(iv[:12], m, None)
    open_ = lambda iv, c: AESGCM(key).decrypt(iv[:12], c, None)
else:
    from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_encrypt as enc,
                               crypto_aead_xchacha20poly1305_ietf_decrypt as dec)
    head = 48
    seal = lambda iv, m: enc(m, None, iv, key)
    open_ = lambda iv, c: dec(c, None, iv, key)
if mode == "seal":
    iv = os.urandom(head // 2)
    out = iv.hex().encode() + seal(iv, data)
else:
    out = open_(bytes.fromhex(data[:head].decode()), data[head:])
open(target, "wb").write(out)
)";

// Tries the import in a fresh interpreter. A missing interpreter gives a nonzero status just as a
// missing module does, so both come back as false.
bool python_has(const std::string& module) {
  const std::string command = std::string(kPython) + " -c 'import " + module + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Writes the script into `dir` again on each call, then runs it through the shell. The result is
// what std::system returns, not a plain exit code, so compare it only with 0. A tag that does not
// verify raises in Python and gives a nonzero result.
int python(TempDir& dir, const std::vector<std::string>& args) {
  write_file(dir.file("interop.py"), kScript);
  std::string command = std::string(kPython) + " " + dir.file("interop.py");
  // The quotes are added without escaping, so no argument may contain a single quote.
  for (const auto& a : args) command += " '" + a + "'";
  return std::system(command.c_str());
}

TEST(Interop, MultiPieceFilesRoundTripWithIndependentCode) {
  const std::vector<std::pair<std::string, std::string>> choices = {
      {"a", "cryptography.hazmat.primitives.ciphers.aead"}, {"x", "nacl.bindings"}};
  TempDir dir;
  // 2097152 + 77 = 2097229 bytes: one full 2 MiB piece and a short last one.
  std::string plain((size_t{2} << 20) + 77, '\0');
  // Fixed bytes, so a failure can be repeated: i = 1 gives 2654435761 >> 13 = 324027, whose low
  // byte is 0xBB.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(dir.file("plain"), plain);
  bool ran = false;
  for (const auto& [choice, module] : choices) {
    // Each choice depends on its own module, so one missing package does not stop the other choice
    // from being tested.
    if (!python_has(module)) continue;
    ran = true;
    const std::vector<std::string> common = {"-k", kKey, "-c", choice, "-ff"};
    auto args = common;
    args.insert(args.end(), {"-e", "-t", dir.file("plain"), "-u", dir.file("ours")});
    ASSERT_EQ(run_tessaret(args).status, 0);
    ASSERT_EQ(python(dir, {"open", choice, kKey, dir.file("ours"), dir.file("opened")}), 0);
    EXPECT_EQ(read_file(dir.file("opened")), plain) << choice;

    // The other direction: the script draws a random IV, which the program has to take from the
    // container's hex head.
    ASSERT_EQ(python(dir, {"seal", choice, kKey, dir.file("plain"), dir.file("theirs")}), 0);
    args = common;
    args.insert(args.end(), {"-d", "-t", dir.file("theirs"), "-u", dir.file("back")});
    const auto r = run_tessaret(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("back")), plain) << choice;
  }
  // Reached with `ran` false only if neither module could be imported.
  if (!ran) GTEST_SKIP() << "python3-cryptography and python3-nacl are missing";
}

}  // namespace
}  // namespace jorv
