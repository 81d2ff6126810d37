// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/StgLib/fixture_answers.h"
#include "tests/support/bytes.h"

namespace stgtest {

// A storage image of legacy stored blocks, written by the independent fixture
// builder from a JSON list of blocks (see tests/fixtures/legacy_block_fixture.py).
inline std::string legacy_image(const std::string& blocksJson) {
  return python_fixture("legacy_block_fixture.py", blocksJson);
}

inline std::string to_hex(const std::string& bytes) { return testsupport::hex(bytes); }

// Bytes that compress well: a short repeating pattern.
inline std::string patterned(std::size_t size, std::uint8_t seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 13 + 'a');
  return bytes;
}

// Bytes that do not compress: a linear congruential sequence.
inline std::string scrambled(std::size_t size, std::uint32_t seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline std::uint32_t u32_at(const std::string& bytes, std::uint64_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

}  // namespace stgtest
