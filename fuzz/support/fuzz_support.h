// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every fuzz target needs: the invariant check, the process's singleton
// manager, and a reader that splits one input into the choices and byte runs
// a target takes from it.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/runtime_objects.h"
#include "core/util/singleton_manager.h"

namespace fuzzsupport {

// A broken invariant: libFuzzer reports the abort as a crash, the replay as a
// failed test.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// A folder of the process's own under the temporary folder (or `base`), removed with it, so
// that a replay of the corpus leaves nothing behind.
class scratch_folder_t {
 public:
  explicit scratch_folder_t(const std::string& target,
                            const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (target + "_XXXXXX")).string();
    check(::mkdtemp(pattern.data()) != nullptr);
    m_path = pattern;
  }
  ~scratch_folder_t() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  scratch_folder_t(const scratch_folder_t&) = delete;
  scratch_folder_t& operator=(const scratch_folder_t&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The makers of the storages cache and the metadata cache limits, installed
// as the program's start-up does; a target that reaches current-format
// metadata fails every input without them.
inline void use_storage_library() {
  static const bool installed = (stglib::InstallRuntimeObjects(), true);
  (void)installed;
}

// Brings the singleton manager up once per process (the block pools and the
// OpenSSL module are its singletons); a second manager would fail to start.
inline void use_singletons() {
  static const util::CSingletonManagerHolder holder;
  use_storage_library();
}

// Takes fields from the front of the input; past its end every field reads
// as zero bytes, so that a short input still makes whole choices.
class input_t {
 public:
  input_t(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  std::size_t remaining() const { return m_size - m_position; }
  bool empty() const { return remaining() == 0; }

  std::uint8_t byte() {
    if (empty()) return 0;
    return m_data[m_position++];
  }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return value;
  }
  // Up to `count` bytes, fewer at the end of the input.
  std::string bytes(std::size_t count) {
    count = std::min(count, remaining());
    std::string run(reinterpret_cast<const char*>(m_data + m_position), count);
    m_position += count;
    return run;
  }
  // A run whose length is the next byte.
  std::string short_run() { return bytes(byte()); }
  std::string rest() { return bytes(remaining()); }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_position = 0;
};

}  // namespace fuzzsupport
