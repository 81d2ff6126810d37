// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/pool/pooled_buffer.h"

// Data blocks for the tests of the cloud block map and the block sources.
namespace cloudtest {

inline io::block::digest_ref_t make_digest(const std::vector<std::uint8_t>& bytes) {
  return io::block::digest_ref_t(bytes.data(), bytes.size());
}

// Sixteen digest bytes that differ for each n.
inline io::block::digest_ref_t numbered_digest(std::uint32_t n) {
  std::vector<std::uint8_t> bytes(16, 0x5A);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
  return make_digest(bytes);
}

inline io::block::content_ref_t make_content(const std::string& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

// A loaded block whose stored bytes are `bytes`.
inline io::block::data_block_ref_t make_block(const std::string& bytes, const io::block::digest_ref_t& digest,
                                              std::uint8_t compression = io::block::kCompressionNone,
                                              std::uint64_t dataSize = 0) {
  return io::block::CDataBlock::Create(dataSize != 0 ? dataSize : bytes.size(), compression, make_content(bytes),
                                       digest, nullptr);
}

inline std::string content_text(const io::block::content_ref_t& content) {
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// The serialised form of a data block, written down from its layout:
// u32 data size, u32 compression (sign-extended byte), u32 digest flag,
// [u32 digest length, digest], u32 key-set flag, [u32 16, id], u32 content
// length, content.
inline std::vector<char> serialized_block(std::uint32_t dataSize, std::uint8_t compression,
                                          const std::vector<std::uint8_t>& digest, const std::string& content) {
  std::vector<char> out;
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  u32(dataSize);
  u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(compression))));
  u32(1);
  u32(static_cast<std::uint32_t>(digest.size()));
  out.insert(out.end(), digest.begin(), digest.end());
  u32(0);
  u32(static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace cloudtest
