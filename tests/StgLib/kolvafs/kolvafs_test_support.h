// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/stg_blocks_rw.h"
#include "compression/digest_engine.h"
#include "tests/StgLib/fixture_answers.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/support/mem_file_dev.h"

// Helpers of the legacy storage tests.
namespace kolvafstest {

inline constexpr std::uint64_t kMiB = 0x100000;

// A storage stream over bytes in memory, and the device under it.
struct mem_stream_t {
  explicit mem_stream_t(std::string bytes = std::string())
      : device(std::make_shared<testsupport::mem_file_dev_t>(std::move(bytes))),
        stream(std::make_shared<stglib::kolvafs::stg_stream_t>(device)) {}

  std::shared_ptr<testsupport::mem_file_dev_t> device;
  std::shared_ptr<stglib::kolvafs::stg_stream_t> stream;
};

// A whole legacy storage written by the independent builder from a JSON description (see
// tests/fixtures/legacy_storage_fixture.py).
inline std::string legacy_storage(const std::string& json) {
  return stgtest::python_fixture("legacy_storage_fixture.py", json);
}

// The independent parser's description of a storage file (see
// tests/fixtures/legacy_storage_parser.py).
inline std::string parse_storage(const std::string& bytes, bool rbk = false) {
  return stgtest::python_fixture("legacy_storage_parser.py", bytes, rbk ? "--rbk" : "");
}

inline std::string md5_hex(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return stgtest::to_hex(std::string(digest.begin(), digest.end()));
}

inline std::string hex_of(const std::vector<char>& bytes) {
  return stgtest::to_hex(std::string(bytes.begin(), bytes.end()));
}

inline std::vector<char> digest_bytes(const std::string& bytes) {
  return std::vector<char>(bytes.begin(), bytes.end());
}

inline std::uint64_t u64_at(const std::string& bytes, std::uint64_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

inline bool all_zero(const std::string& bytes, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to; ++i)
    if (bytes[i] != '\0') return false;
  return true;
}

}  // namespace kolvafstest
