// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/key.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/secure_zero.h"
#include "crypto/aes_key_iv_blob.h"

namespace crypto {

// Keeps one key's type and bytes together, copies and compares them, and moves them to and from
// the key record. Public constructors and Clone copy the bytes into a new buffer, so wiping one
// key leaves its clones whole, while Deserialize hands its freshly read buffer straight to the
// private constructor. Wiping also changes the type, which makes GetAesKeyIV refuse the key
// afterwards.
std::string KeyTypeName(std::int32_t type) {
  switch (type) {
    case enPrivateKey:
      return "enPrivateKey";
    case enPublicKey:
      return "enPublicKey";
    case enAESIVKey:
      return "enAESIVKey";
    case enUnknownKey:
      return "enUnknownKey";
  }
  return util::to_str(type);
}

CKey::CKey(std::int32_t type, const void* data, std::uint64_t size)
    : m_type(type), m_material(std::make_shared<sec_array_t>(size)) {
  // An empty key may come with a null pointer, which memcpy must not get even for zero bytes.
  if (size != 0) std::memcpy(m_material->data(), data, size);
}

CKey::CKey(std::int32_t type, const sec_array_t& material) : CKey(type, material.data(), material.size()) {}

CKey::~CKey() { Wipe(); }

std::shared_ptr<CKey> CKey::Clone() const { return std::make_shared<CKey>(m_type, *m_material); }

sec_array_ptr_t CKey::CopyBlob() const { return std::make_shared<sec_array_t>(*m_material); }

bool CKey::IsEqual(const std::shared_ptr<CKey>& other) const {
  if (!other || other->m_type != m_type) return false;
  const sec_array_t& theirs = *other->m_material;
  return theirs.size() == m_material->size() &&
         (theirs.empty() || std::memcmp(theirs.data(), m_material->data(), theirs.size()) == 0);
}

void CKey::Wipe() {
  // Zeroing has to come before clear(), which sets the size to 0 and would leave nothing to
  // overwrite.
  if (m_material && !m_material->empty()) util::secure_zero(m_material->data(), m_material->size());
  if (m_material) m_material->clear();
  m_type = enUnknownKey;
}

std::shared_ptr<CAesKeyIVBlob> CKey::GetAesKeyIV() const {
  try {
    if (m_type != enAESIVKey) throw exc::runtime_exc_t("Unexpected key type: '%1'.", KeyTypeName(m_type));
    return CAesKeyIVBlob::FromBlob(m_material);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to cast key blob to AES key.", e);
  }
}

void CKey::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(static_cast<std::uint32_t>(m_type));
  // The length field has 32 bits, so the cast is checked rather than silently cut. A 32-byte key
  // gives a record of 4 + 4 + 32 = 40 bytes.
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_material->size()));
  if (!m_material->empty()) stream.WriteExact(m_material->data(), m_material->size());
}

std::shared_ptr<CKey> CKey::Deserialize(io::binary_stream_tt& stream) {
  try {
    const auto type = static_cast<std::int32_t>(stream.ReadValue<std::uint32_t>());
    const auto length = stream.ReadValue<std::uint32_t>();
    auto material = std::make_shared<sec_array_t>();
    io::read_bounded(stream, length, *material);
    // Uses new because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<CKey>(new CKey(type, std::move(material)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to de-serialize encryption key from memory stream.", e);
  }
}

}  // namespace crypto
