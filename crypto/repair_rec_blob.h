#pragma once

#include <cstdint>
#include <memory>

#include "crypto/sec_buffer.h"

namespace crypto {

// The content of a repair record's blob: the encrypted key record, and for
// password records a check value and the PBKDF2 salt.
//
// Layout, little-endian:
//   offset  0  u16      reserved, written 0, not read
//   offset  2  8 bytes  reserved, written 0, not read
//   offset 10  u32      K, length of the encrypted key
//   offset 14  u32      C, length of the check value
//   offset 18  u32      S, length of the salt
//   offset 22  K bytes encrypted key, C bytes check value, S bytes salt
class CRepairRecBlob {
 public:
  static constexpr std::uint64_t kHeaderSize = 22;
  static constexpr std::uint64_t kReservedSize = 10;

  CRepairRecBlob(sec_array_ptr_t encryptedKey, byte_array_ptr_t checkValue, sec_array_ptr_t salt);
  // Every length is checked against the bytes that follow it before a
  // buffer is made; failures carry "Failed to deserialize RepairRec blob.".
  explicit CRepairRecBlob(const sec_array_t& blob);

  const sec_array_ptr_t& GetEncryptedKey() const { return m_encryptedKey; }
  // Null when the record has none.
  const byte_array_ptr_t& GetCheckValue() const { return m_checkValue; }
  const sec_array_ptr_t& GetSalt() const { return m_salt; }
  bool HasCheckValue() const { return m_checkValue && !m_checkValue->empty(); }
  bool HasSalt() const { return m_salt && !m_salt->empty(); }

  sec_array_ptr_t ToBlob() const;

 private:
  sec_array_ptr_t m_encryptedKey;
  byte_array_ptr_t m_checkValue;
  sec_array_ptr_t m_salt;
};

}  // namespace crypto
