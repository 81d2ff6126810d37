// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stand-ins for the codec, crypto and digest layers, with byte rules simple
// enough to check by hand:
// - compressing to code c prepends the byte c; decompressing strips it
//   (and refuses content whose first byte is not the stated code);
// - encrypting and decrypting XOR every byte with the first id byte;
// - the digest is the FNV-1a hash (8 bytes) of the plain bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "io/block/content_buf.h"
#include "io/block_processors.h"

namespace test {

inline io::block::content_ref_t make_content(const std::string& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

inline std::string content_text(const io::block::CContentBuf& content) {
  return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

inline std::shared_ptr<crypto::CKeySetId> make_id(std::uint8_t first) {
  crypto::CKeySetId::raw_t raw{};
  raw[0] = first;
  for (std::size_t i = 1; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return std::make_shared<crypto::CKeySetId>(raw);
}

inline std::string plain_of(std::uint8_t code, std::string bytes) {
  if (code == 0xFF) return bytes;
  if (bytes.empty() || static_cast<std::uint8_t>(bytes[0]) != code)
    throw exc::runtime_exc_t("fake codec: content is not of type %1", static_cast<unsigned>(code));
  return bytes.substr(1);
}

class fake_compressor_t : public io::ICompressor {
 public:
  explicit fake_compressor_t(std::uint8_t target) : m_target(target) {}
  std::uint8_t GetCompressionType() const override { return m_target; }
  io::block::content_ref_t Convert(std::uint8_t type, const io::block::CContentBuf& content) override {
    ++calls;
    if (fail) throw exc::runtime_exc_t("fake compressor failed");
    std::string plain = plain_of(type, content_text(content));
    if (m_target != 0xFF) plain.insert(plain.begin(), static_cast<char>(m_target));
    return make_content(plain);
  }
  io::block::content_ref_t ConvertTo(std::uint8_t type, const io::block::CContentBuf& content,
                                     io::block::content_ref_t) override {
    return Convert(type, content);
  }

  int calls = 0;
  bool fail = false;

 private:
  std::uint8_t m_target;
};

class fake_crypter_t : public io::ICrypter {
 public:
  // A null target decrypts.
  explicit fake_crypter_t(std::shared_ptr<crypto::CKeySetId> target) : m_target(std::move(target)) {}
  std::shared_ptr<crypto::CKeySetId> GetKeySetId() const override { return m_target; }
  io::block::content_ref_t Crypt(const std::shared_ptr<crypto::CKeySetId>& input,
                                 const io::block::CContentBuf& content) override {
    ++calls;
    if (fail) throw exc::runtime_exc_t("fake crypter failed");
    std::string bytes = content_text(content);
    if (!crypto::CKeySetId::IsNullPtr(input)) xor_with(bytes, input->GetData()[0]);
    if (!crypto::CKeySetId::IsNullPtr(m_target)) xor_with(bytes, m_target->GetData()[0]);
    return make_content(bytes);
  }
  static void xor_with(std::string& bytes, std::uint8_t key) {
    for (char& c : bytes) c = static_cast<char>(c ^ key);
  }

  int calls = 0;
  bool fail = false;

 private:
  std::shared_ptr<crypto::CKeySetId> m_target;
};

inline std::uint64_t fnv(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

inline std::vector<char> fnv_digest(const std::string& plain) {
  const std::uint64_t hash = fnv(plain);
  std::vector<char> digest(8);
  std::memcpy(digest.data(), &hash, 8);
  return digest;
}

class fake_digest_calc_t : public io::IDigestCalc {
 public:
  pool::pooled_buffer_t CalcDigest(std::uint8_t type, const io::block::CContentBuf& content) override {
    ++calls;
    types.push_back(type);
    if (fail) throw exc::runtime_exc_t("fake digest failed");
    if (empty) return pool::pooled_buffer_t(std::uint64_t{0});
    return pool::pooled_buffer_t(fnv_digest(plain_of(type, content_text(content))));
  }

  int calls = 0;
  bool fail = false;
  // Hands back a digest without bytes.
  bool empty = false;
  std::vector<std::uint8_t> types;
};

// Takes every vector out of the process's block buffer pool, so that the
// next Take makes a new vector of exactly the size asked for.
inline void drain_block_pool() {
  auto pool = io::block::bufs_pool_t::Instance();
  while (pool->GetPooledCount() > 0) pool->Take(0);
}

inline std::string stream_bytes(io::mem_stream_tt<>& stream) {
  const auto buffer = stream.get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

inline std::shared_ptr<io::mem_stream_tt<>> stream_over(const std::string& bytes) {
  return std::make_shared<io::mem_stream_tt<>>(std::make_shared<cnt::array_t<char>>(bytes.begin(), bytes.end()));
}

}  // namespace test
