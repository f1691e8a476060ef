// SPDX-License-Identifier: Apache-2.0
#include "support/age_vectors.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "support/process.h"

namespace jorv::testing {
namespace {

namespace fs = std::filesystem;

// Loads age test vectors by having node write the module's contents into a temporary folder, then
// parsing each file there into a name, a multimap of header fields and a body. A body whose header
// says zlib is inflated piece by piece; cut-short data stops the inflate loop without reaching the
// stream's end, and so throws. Everything is copied into memory before the folder is removed on
// return, and the query methods then work on the header fields alone.
std::string inflate_zlib(const std::string& packed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char piece[1 << 16];
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(piece, sizeof piece - z.avail_out);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("a compressed vector does not inflate");
  return out;
}

AgeVector read_vector(const fs::path& path) {
  const std::string text = read_file(path);
  AgeVector v;
  v.name = path.filename().string();
  size_t at = 0;
  // An empty line ends the header: the search then finds the line end at the very position it
  // started from. In "a: b\n\nX" the first line ends at 4, the next search starts and stops at 5,
  // and the body begins at 6.
  for (size_t end; (end = text.find('\n', at)) != at; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    const size_t colon = line.find(": ");
    v.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  v.file = text.substr(at + 1);
  if (v.one("compressed") == "zlib") v.file = inflate_zlib(v.file);
  return v;
}

}  // namespace

std::vector<std::string> AgeVector::all(const std::string& key) const {
  std::vector<std::string> values;
  for (auto [at, end] = fields.equal_range(key); at != end; ++at) values.push_back(at->second);
  return values;
}

std::string AgeVector::one(const std::string& key) const {
  // With a repeated key, find may give any one of its entries, so this suits keys that occur once.
  const auto at = fields.find(key);
  return at == fields.end() ? "" : at->second;
}

std::vector<std::string> AgeVector::x25519_identities() const {
  std::vector<std::string> x25519;
  for (const std::string& text : all("identity")) {
    if (text.starts_with("AGE-SECRET-KEY-1")) x25519.push_back(text);
  }
  return x25519;
}

std::string AgeVector::skipped_for() const {
  if (!x25519_identities().empty()) return "";
  if (!all("identity").empty()) return "post-quantum";
  if (!all("passphrase").empty()) return "passphrase";
  return "";
}

std::vector<AgeVector> load_age_vectors() {
  const fs::path module = fs::path(TESSARET_NPM) / "node_modules/cctv-age/index.js";
  if (!fs::exists(module)) return {};
  TempDir dir;
  if (run_shell("node " + shell_quote(TESSARET_NPM "/dump_cctv.mjs") + " " +
                shell_quote(module.string()) + " " + shell_quote(dir.path().string())) != 0) {
    return {};
  }
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir.path())) paths.push_back(entry.path());
  // Directory iteration has no set order, so sorting keeps runs comparable.
  std::sort(paths.begin(), paths.end());
  std::vector<AgeVector> vectors;
  for (const fs::path& path : paths) vectors.push_back(read_vector(path));
  return vectors;
}

}  // namespace jorv::testing
