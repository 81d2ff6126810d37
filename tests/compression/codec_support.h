// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/block/buf.h"
#include "io/block/content_buf.h"
#include "tests/support/exception_text.h"
#include "tests/support/fixture_oracle.h"

namespace test {

using bytes_t = std::vector<std::uint8_t>;

// Builds the byte vectors and block buffers that the compression tests feed to codecs, and turns
// results back into vectors so that == can compare them. Both generators draw from mt19937, whose
// sequence the C++ standard fixes, so the same size and seed give the same bytes in each run.
// content_of and buf_of lead from vectors to the program's buffer types, the bytes_of overloads
// lead back, and reference_bytes brings in blocks from fixture files.
inline bytes_t random_bytes(std::size_t size, std::uint32_t seed = 1) {
  std::mt19937 gen(seed);
  bytes_t out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Text-like data that LZ4 and zlib shrink to about a third: words drawn
// from a small vocabulary with random separators.
inline bytes_t compressible_bytes(std::size_t size, std::uint32_t seed = 2) {
  static const char* const kWords[] = {"block",  "restore", "storage", "digest", "header", "extent",
                                       "volume", "backup",  "chain",   "file",   "offset", "length"};
  std::mt19937 gen(seed);
  bytes_t out;
  out.reserve(size + 16);
  // A pass starts at size - 1 at most and adds at most 9 bytes (a seven-letter word, a separator,
  // a digit), so the 16 spare bytes reserved suffice and resize only cuts, perhaps in mid-word.
  while (out.size() < size) {
    const char* word = kWords[gen() % 12];
    out.insert(out.end(), word, word + std::strlen(word));
    out.push_back(static_cast<std::uint8_t>(" ,.;\n"[gen() % 5]));
    if (gen() % 7 == 0) out.push_back(static_cast<std::uint8_t>('0' + gen() % 10));
  }
  out.resize(size);
  return out;
}

inline bytes_t bytes_of(const std::string& text) { return bytes_t(text.begin(), text.end()); }

inline io::block::content_ref_t content_of(const bytes_t& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

inline bytes_t bytes_of(const io::block::CContentBuf& content) {
  return bytes_t(content.GetData(), content.GetData() + content.GetSize());
}

inline std::shared_ptr<io::block::buf_t> buf_of(const bytes_t& bytes, std::vector<std::uint8_t> history = {}) {
  auto buf = std::make_shared<io::block::buf_t>(bytes.size(), bytes.data());
  for (const std::uint8_t type : history) buf->GetHistory().Push(type);
  return buf;
}

inline bytes_t bytes_of(const io::block::buf_t& buf) {
  return bytes_t(buf.GetData(), buf.GetData() + buf.GetDataSize());
}

using testsupport::first_line_of;
using testsupport::what_of;

// A file tests/fixtures/codec_references.py wrote: what the reference
// libraries made, for our decoders.
inline bytes_t reference_bytes(const std::string& name) {
  const std::string bytes =
      testsupport::read_file(testsupport::reference_dir("compression", "codec_references.py") + "/" + name);
  return bytes_t(bytes.begin(), bytes.end());
}

}  // namespace test
