// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/StgLib/stg_test_support.h"
#include "tests/support/python_fixture.h"

// Helpers of the synthesized storage tests: bytes from the layout-driven fixture builder
// (tests/fixtures/synthesized_stg_builder.py), its independent parser, and storage files in
// memory that fail on request.
namespace synthtest {

inline std::string build(const std::string& json) {
  return testsupport::run_python_fixture("synthesized_stg_builder.py", json);
}

// One line per fact the builder's own parser reads from a synthesized storage file.
inline std::string parse(const std::string& fileBytes) {
  return testsupport::run_python_fixture("synthesized_stg_builder.py", fileBytes, "--parse");
}

// Counts writes and syncs; the write numbered failAt (from 1) and every later one fail without
// touching the bytes, as a crash at that write would leave the file.
class faulty_stg_file_t : public stgtest::memory_stg_file_t {
 public:
  using memory_stg_file_t::memory_stg_file_t;

  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    ++writes;
    if (failAt != 0 && writes >= failAt) throw std::runtime_error("injected write failure");
    memory_stg_file_t::Write(offset, buffer, size);
  }
  void Flush() override {
    ++syncs;
    memory_stg_file_t::Flush();
  }

  std::uint64_t failAt = 0;
  std::uint64_t writes = 0;
  std::uint64_t syncs = 0;
};

}  // namespace synthtest
