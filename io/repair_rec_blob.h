#pragma once

#include <cstdint>
#include <memory>

#include "core/crypto/sec_allocator.h"
#include "core/io/array.h"

namespace crypto {

// The record kept in a key set's repair records: the key encrypted with a
// recovery key, optionally a check value (tells a right password from a
// wrong one) and the salt the recovery key is derived with. Immutable.
//
// Serialised form (little-endian, no padding, no magic or version):
//   offset  0: u16 reserved (0)
//   offset  2: u64 reserved (0)
//   offset 10: u32 n, encrypted key length
//   offset 14: u32 m, check value length (0: none)
//   offset 18: u32 s, salt length (0: none)
//   offset 22: n key bytes, then m check value bytes, then s salt bytes
class CRepairRecBlob {
 public:
  using array_t = cnt::array_t<char>;
  using sec_array_t = cnt::array_t<char, sec_allocator_t<char>>;
  static constexpr std::uint64_t kHeaderSize = 22;

  explicit CRepairRecBlob(std::shared_ptr<sec_array_t> encrypted_key);
  CRepairRecBlob(std::shared_ptr<sec_array_t> encrypted_key, std::shared_ptr<array_t> check_value,
                 std::shared_ptr<sec_array_t> salt);

  const std::shared_ptr<sec_array_t>& GetEncryptedKey() const { return m_encryptedKey; }
  const std::shared_ptr<array_t>& GetCheckValue() const { return m_checkValue; }
  const std::shared_ptr<sec_array_t>& GetSalt() const { return m_salt; }
  bool HasCheckValue() const { return m_checkValue && !m_checkValue->empty(); }
  bool HasSalt() const { return m_salt && !m_salt->empty(); }

  static std::shared_ptr<sec_array_t> Serialize(const CRepairRecBlob& blob);
  // A blob shorter than its header says is refused.
  static std::shared_ptr<CRepairRecBlob> Deserialize(const std::shared_ptr<sec_array_t>& bytes);

 private:
  std::shared_ptr<sec_array_t> m_encryptedKey;
  std::shared_ptr<array_t> m_checkValue;
  std::shared_ptr<sec_array_t> m_salt;
};

}  // namespace crypto
