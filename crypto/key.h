// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/binary_stream.h"
#include "crypto/sec_buffer.h"

namespace crypto {

class CAesKeyIVBlob;

enum EKeyType : std::int32_t {
  enPrivateKey = 0,    // RSA private key, PEM text
  enPublicKey = 1,     // RSA public key, PEM text
  enAESIVKey = 2,      // AES key/IV blob
  enUnknownKey = 101,  // a wiped key
};

// "enPrivateKey", "enPublicKey", "enAESIVKey", "enUnknownKey", else the
// code in decimal.
std::string KeyTypeName(std::int32_t type);

// One key: a type and its material in a secure buffer of its own. The
// material is wiped when the key is wiped or dies. Not synchronised: it does
// not change after construction, except that wiping must not race readers.
//
// Key record, little-endian: u32 type, u32 length N, N bytes of material.
class CKey {
 public:
  CKey(std::int32_t type, const void* data, std::uint64_t size);
  CKey(std::int32_t type, const sec_array_t& material);
  ~CKey();
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;

  std::shared_ptr<CKey> Clone() const;
  std::int32_t GetType() const { return m_type; }
  // The key's own buffer, valid while the key lives.
  const sec_array_t& GetBlob() const { return *m_material; }
  sec_array_ptr_t CopyBlob() const;
  // Every key counts as secret, whatever its type.
  bool IsSecret() const { return true; }
  bool IsEqual(const std::shared_ptr<CKey>& other) const;
  // Zeroes the material, empties it and sets the type to enUnknownKey.
  void Wipe();

  // Only for keys of type enAESIVKey.
  std::shared_ptr<CAesKeyIVBlob> GetAesKeyIV() const;

  void Serialize(io::binary_stream_tt& stream) const;
  static std::shared_ptr<CKey> Deserialize(io::binary_stream_tt& stream);

 private:
  CKey(std::int32_t type, sec_array_ptr_t material) : m_type(type), m_material(std::move(material)) {}

  std::int32_t m_type;
  sec_array_ptr_t m_material;
};

}  // namespace crypto
