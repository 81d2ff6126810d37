// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/sec_buffer.h"

namespace crypto {

// An AES key and its initialisation vector, and the form in which the pair
// is stored as the material of a key of type enAESIVKey. Immutable once
// built; may be shared between threads.
//
// Stored layout, little-endian:
//   offset  0  u16       reserved, written 0, not read
//   offset  2  16 bytes  reserved, written 0, not read
//   offset 18  u32       K, key length
//   offset 22  u32       V, IV length
//   offset 26  K bytes   key
//   26 + K     V bytes   IV
// Bytes after the IV are ignored.
class CAesKeyIVBlob {
 public:
  static constexpr std::uint64_t kHeaderSize = 26;
  static constexpr std::uint64_t kKeyLengthOffset = 18;
  static constexpr std::uint64_t kIvLengthOffset = 22;

  // The IV buffer may be null.
  CAesKeyIVBlob(sec_array_ptr_t key, sec_array_ptr_t iv);

  // First byte, or null for an empty (or, for the IV, absent) buffer.
  const char* GetKey() const;
  const char* GetIv() const;
  sec_array_ptr_t GetKeyBuffer() const { return m_key; }
  sec_array_ptr_t GetIvBuffer() const { return m_iv; }
  std::uint64_t GetKeySize() const { return m_key ? m_key->size() : 0; }
  std::uint64_t GetIvSize() const { return m_iv ? m_iv->size() : 0; }

  sec_array_ptr_t ToBlob() const;
  // Fails with the stream's short-read message when the blob is shorter
  // than its header or than the lengths it announces; the trace line names
  // the size of the whole blob.
  static std::shared_ptr<CAesKeyIVBlob> FromBlob(const sec_array_ptr_t& blob);

 private:
  sec_array_ptr_t m_key;
  sec_array_ptr_t m_iv;
};

// Name and sizes of an algorithm code; code 0 is AES-256 in CBC mode, any
// other code is unknown (sizes -1).
class CAlgInfo {
 public:
  static constexpr std::uint32_t kAes256Cbc = 0;

  explicit CAlgInfo(std::uint32_t algorithm) : m_algorithm(algorithm) {}

  std::uint32_t GetAlgorithm() const { return m_algorithm; }
  std::string GetName() const;
  std::int32_t GetBlockSize() const;
  std::int32_t GetIvSize() const;
  std::int32_t GetKeySize() const;
  // Padded: the next multiple of the block size strictly above the size
  // (a whole block more for an aligned size); unpadded: the multiple at or
  // below it. Truncating division, as the sizes are signed.
  std::int32_t GetAlignedSize(std::int32_t size, bool padded) const;

 private:
  std::uint32_t m_algorithm;
};

}  // namespace crypto
