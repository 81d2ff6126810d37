// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"

namespace io::block {

// Whether the blocks of a job are left alone, decrypted, or encrypted under
// a target key set, with the padding flag of the crypter built for it. The
// type is derived from the fields, never stored.
class crypto_policy_t {
 public:
  enum type_t : std::uint32_t {
    enNoCryptoProcessing = 0,
    enDecrypt = 1,
    enCrypt = 2,
  };

  crypto_policy_t() = default;
  crypto_policy_t(bool processing, std::shared_ptr<crypto::CKeySetId> keySetId, bool padding)
      : m_padding(padding), m_processing(processing), m_keySetId(std::move(keySetId)) {}

  type_t GetType() const;
  bool IsProcessing() const { return m_processing; }
  bool GetPadding() const { return m_padding; }
  std::shared_ptr<crypto::CKeySetId> GetKeySetIdPtr() const { return m_keySetId; }
  // Fails when the policy has no key set.
  const crypto::CKeySetId& GetKeySetId() const;

  static std::string TypeToString(type_t type);
  std::string ToString() const;

  // u32 type, u32 padding flag, then for type 2 the key-set id record.
  void Serialize(binary_stream_tt& stream) const;
  void Serialize(const std::shared_ptr<io_dev_t>& device) const;
  // A type other than 0 and 1 reads as 2 and needs the key-set id to follow.
  static crypto_policy_t Deserialize(binary_stream_tt& stream);
  static crypto_policy_t Deserialize(const std::shared_ptr<io_dev_t>& device);

 private:
  bool m_padding = false;
  bool m_processing = false;
  std::shared_ptr<crypto::CKeySetId> m_keySetId;
};

}  // namespace io::block
