// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/util/byte_text.h"

// Bytes for tests: their hex text, patterned and textual test data, and a comparison of byte
// images that names the first difference instead of printing two megabytes.
namespace testsupport {

// Lower-case hex, two digits a byte, nothing between; empty for no bytes.
inline std::string hex(const void* data, std::size_t size) {
  return size == 0 ? std::string() : util::bytes_to_hex(data, size);
}

// Any contiguous run of byte-sized values: std::string, byte vectors, digests, arrays.
template <class T>
concept byte_run = requires(const T& b) {
  { b.size() } -> std::convertible_to<std::size_t>;
  { *b.data() } -> std::convertible_to<char>;
}
&&sizeof(*std::declval<const T&>().data()) == 1;

inline std::string hex(const byte_run auto& bytes) { return hex(bytes.data(), bytes.size()); }

// A u32 as its four little-endian bytes, as lengths and fields go on the wire.
inline std::string le32(std::uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 24)};
}

// `size` bytes (seed + 7 i) mod 256: every byte of a page differs from its neighbours, and two
// seeds give different images.
inline std::string pattern_bytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
  return bytes;
}

// `size` bytes of numbered lines "<word> <seed> line <n>\n", cut at `size`: readable in a
// failure message, different for every seed and every block.
inline std::string numbered_lines(const std::string& word, std::uint64_t seed, std::uint64_t size) {
  std::string out;
  for (std::uint64_t line = 0; out.size() < size; ++line)
    out += word + " " + std::to_string(seed) + " line " + std::to_string(line) + "\n";
  out.resize(size);
  return out;
}

// Equal byte images; otherwise the offset of the first difference (with its 4 KiB page and the
// byte in it) and both bytes there, or where one image ends.
testing::AssertionResult same_bytes(const byte_run auto& actual, const byte_run auto& expected) {
  const auto* a = reinterpret_cast<const std::uint8_t*>(actual.data());
  const auto* e = reinterpret_cast<const std::uint8_t*>(expected.data());
  const std::size_t common = std::min<std::size_t>(actual.size(), expected.size());
  const std::size_t at = static_cast<std::size_t>(std::mismatch(a, a + common, e).first - a);
  if (at == common && actual.size() == expected.size()) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  if (actual.size() != expected.size())
    failure << "sizes differ: " << actual.size() << " and " << expected.size() << "; ";
  if (at == common) return failure << "equal up to the end of the shorter one at offset " << at;
  // Each << of an assertion result streams into a fresh message, so a std::hex would not last.
  return failure << "first difference at offset " << at << " (page " << at / 4096 << ", byte " << at % 4096 << "): 0x"
                 << hex(a + at, 1) << " where 0x" << hex(e + at, 1) << " is expected";
}

}  // namespace testsupport
