// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/array.h"
#include "core/io/mem_stream.h"

// Byte fixtures of the metadata records, written down field by field from
// their layouts, independently of the code under test.
namespace meta_bytes {

inline std::string u32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

inline std::string u64(std::uint64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// u32 byte count, then the bytes.
inline std::string text(const std::string& value) { return u32(static_cast<std::uint32_t>(value.size())) + value; }

// A memory stream over a copy of the bytes, positioned at 0.
inline io::mem_stream_tt<> stream_of(const std::string& bytes) {
  return io::mem_stream_tt<>(std::make_shared<cnt::array_t<char>>(bytes.begin(), bytes.end()));
}

inline std::string bytes_of(const io::mem_stream_tt<>& stream) {
  const auto buffer = stream.get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

}  // namespace meta_bytes
