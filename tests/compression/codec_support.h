// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/block/buf.h"
#include "io/block/content_buf.h"
#include "tests/support/exception_text.h"

namespace test {

using bytes_t = std::vector<std::uint8_t>;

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

#ifndef _WIN32
// A scratch folder for the reference tools' files, removed at the end.
class scratch_dir_t {
 public:
  scratch_dir_t() {
    char pattern[] = "/tmp/codecs_test.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) m_dir = made;
  }
  ~scratch_dir_t() {
    if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
  }
  scratch_dir_t(const scratch_dir_t&) = delete;
  scratch_dir_t& operator=(const scratch_dir_t&) = delete;

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  void write(const std::string& name, const bytes_t& bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  bytes_t read(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(file), {});
  }

 private:
  std::string m_dir;
};

// Runs a command; true on exit status 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string fixture(const std::string& name) {
  return std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/" + name;
}
#endif

}  // namespace test
