// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/sec_buffer.h"

namespace crypto {

// The record kept in a key set's repair records: the key record encrypted
// with a recovery key, optionally a check value (tells a right password from
// a wrong one) and the salt the recovery key is derived with. The encrypted
// key is always present (empty at worst); an absent check value or salt is
// null. Immutable once built.
//
// Serialised form (little-endian, no padding, no magic or version):
//   offset  0: u16 reserved, written 0, not read
//   offset  2: u64 reserved, written 0, not read
//   offset 10: u32 n, encrypted key length
//   offset 14: u32 m, check value length (0: none)
//   offset 18: u32 s, salt length (0: none)
//   offset 22: n key bytes, then m check value bytes, then s salt bytes
//
// Reading refuses a blob shorter than its header says, before any run is
// allocated; every failure carries "Failed to deserialize RepairRec blob.".
class CRepairRecBlob {
 public:
  static constexpr std::uint64_t kHeaderSize = 22;
  static constexpr std::uint64_t kKeyLengthOffset = 10;
  static constexpr std::uint64_t kCheckLengthOffset = 14;
  static constexpr std::uint64_t kSaltLengthOffset = 18;

  explicit CRepairRecBlob(sec_array_ptr_t encryptedKey);
  CRepairRecBlob(sec_array_ptr_t encryptedKey, byte_array_ptr_t checkValue, sec_array_ptr_t salt);
  // Parses a serialised blob.
  explicit CRepairRecBlob(const sec_array_t& blob);

  const sec_array_ptr_t& GetEncryptedKey() const { return m_encryptedKey; }
  const byte_array_ptr_t& GetCheckValue() const { return m_checkValue; }
  const sec_array_ptr_t& GetSalt() const { return m_salt; }
  bool HasCheckValue() const { return m_checkValue && !m_checkValue->empty(); }
  bool HasSalt() const { return m_salt && !m_salt->empty(); }

  // The serialised form; failures carry "Failed to serialize RepairRec blob.".
  sec_array_ptr_t ToBlob() const;

  static sec_array_ptr_t Serialize(const CRepairRecBlob& blob) { return blob.ToBlob(); }
  // A null array is refused like a damaged one.
  static std::shared_ptr<CRepairRecBlob> Deserialize(const sec_array_ptr_t& bytes);

 private:
  sec_array_ptr_t m_encryptedKey;
  byte_array_ptr_t m_checkValue;
  sec_array_ptr_t m_salt;
};

}  // namespace crypto
