// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"

#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"

namespace stglib::shared {

// Fills a restore descriptor from the parts that fit its kind, and moves it to and from a binary
// stream. Each Init method starts from a blank object, sets the initialised flag and the kind,
// then leaves the digest, and the key-set id where it takes one, to two shared setters. The digest
// setter ORs its bit into the flags, so it must run after the flags are assigned: 1 becomes 3.
// Serialize and Deserialize mirror each other field by field, so a change to one needs the same
// change in the other.
void SBlockRestoreDescriptor::SetDigest(const void* data, std::uint64_t size) {
  m_digest.Assign(data, size);
  m_flags |= kFlagHasDigest;
}

// An empty pointer is stored as the null id, which GetKeySetId turns back into an empty pointer.
void SBlockRestoreDescriptor::SetKeySetId(const std::shared_ptr<crypto::CKeySetId>& keySetId) {
  m_keySetId = keySetId ? *keySetId : crypto::CKeySetId();
}

// The object is reset before the arguments are read, so none of them may refer to its own fields:
// a location taken from this object's GetLocation would already be blank.
void SBlockRestoreDescriptor::InitDataBlock(std::uint16_t layerIndex, const SDataBlockRef& location,
                                            const pool::pooled_buffer_t& digest,
                                            const std::shared_ptr<crypto::CKeySetId>& keySetId) {
  *this = SBlockRestoreDescriptor();
  m_flags = kFlagInitialized;
  m_kind = EDataBlock;
  m_layerIndex = layerIndex;
  m_location = location;
  // With an empty buffer the flags stay 1. GetDigest then throws, while GetDigestBuf returns an
  // empty buffer.
  if (digest.size() != 0) SetDigest(digest.data(), digest.size());
  SetKeySetId(keySetId);
}

// Unlike InitDataBlock, this hands the digest on without testing for an empty one, so the flags
// end as 1 | 2 = 3. The key-set id stays null.
void SBlockRestoreDescriptor::InitSparse(std::uint64_t blockSize, const std::vector<char>& digest) {
  *this = SBlockRestoreDescriptor();
  m_flags = kFlagInitialized;
  m_kind = ESparse;
  m_blockSize = blockSize;
  SetDigest(digest.data(), digest.size());
}

void SBlockRestoreDescriptor::InitArchived(std::uint16_t layerIndex, std::uint64_t blockIndex, std::uint32_t a,
                                           std::uint32_t b, const std::vector<char>& digest,
                                           const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                           const std::string& blockVersion) {
  *this = SBlockRestoreDescriptor();
  m_flags = kFlagInitialized;
  m_kind = EArchived;
  m_layerIndex = layerIndex;
  m_blockIndex = blockIndex;
  m_a = a;
  m_b = b;
  SetDigest(digest.data(), digest.size());
  SetKeySetId(keySetId);
  m_blockVersion = blockVersion;
}

void SBlockRestoreDescriptor::InitBlockInBlock(std::uint16_t layerIndex, std::uint64_t blockIndex, std::uint32_t a,
                                               std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                               const std::vector<char>& digest,
                                               const std::shared_ptr<crypto::CKeySetId>& keySetId) {
  *this = SBlockRestoreDescriptor();
  m_flags = kFlagInitialized;
  m_kind = EBlockInBlock;
  m_layerIndex = layerIndex;
  m_blockIndex = blockIndex;
  m_a = a;
  m_b = b;
  m_c = c;
  m_d = d;
  SetDigest(digest.data(), digest.size());
  SetKeySetId(keySetId);
}

std::shared_ptr<crypto::CKeySetId> SBlockRestoreDescriptor::GetKeySetId() const {
  if (m_keySetId.IsNull()) return nullptr;
  return std::make_shared<crypto::CKeySetId>(m_keySetId);
}

void SBlockRestoreDescriptor::GetDigest(std::vector<char>& digest) const {
  if (!HasDigest()) throw exc::runtime_exc_t("Digest of the restore block is unavailable.");
  m_digest.CopyTo(digest);
}

pool::pooled_buffer_t SBlockRestoreDescriptor::GetDigestBuf() const {
  pool::pooled_buffer_t digest;
  if (HasDigest()) m_digest.CopyTo(digest);
  return digest;
}

void SBlockRestoreDescriptor::Serialize(io::binary_stream_tt& stream) const {
  if (!IsInitialized()) throw exc::runtime_exc_t("Cannot serialize uninitialized restore descriptor");
  stream.WriteValue(m_flags);
  // The kind takes one byte in memory but four on the wire, hence the cast; Deserialize reads back
  // the same four.
  stream.WriteValue(static_cast<std::uint32_t>(m_kind));
  switch (m_kind) {
    case ESparse:
      stream.WriteValue(m_blockSize);
      break;
    case EDataBlock:
      stream.WriteValue(m_layerIndex);
      m_location.Serialize(stream);
      break;
    case EArchived:
      stream.WriteValue(m_layerIndex);
      stream.WriteValue(m_blockIndex);
      stream.WriteValue(m_a);
      stream.WriteValue(m_b);
      stream.WriteString(m_blockVersion);
      break;
    // Kind 3 ends here too. The flags and the kind, 5 bytes, are already written by then, so after
    // this exception the stream holds a partial descriptor.
    default:
      throw exc::runtime_exc_t("Unknown type of restore block descriptor '%1'", static_cast<std::uint32_t>(m_kind));
  }
  // Written even when the digest bit is clear: the reader relies on this fixed width, and the
  // flags tell it whether the bytes mean anything.
  stream.WriteExact(m_digest.bytes, digest::SMd5DigestValue::kSize);
  stream.WriteExact(m_keySetId.GetData().data(), crypto::CKeySetId::kSize);
}

SBlockRestoreDescriptor SBlockRestoreDescriptor::Deserialize(io::binary_stream_tt& stream) {
  SBlockRestoreDescriptor descriptor;
  stream.ReadValue(descriptor.m_flags);
  if (!descriptor.IsInitialized()) throw exc::runtime_exc_t("Cannot deserialize uninitialized restore descriptor");
  const auto kind = stream.ReadValue<std::uint32_t>();
  descriptor.m_kind = static_cast<std::uint8_t>(kind & 0xFF);
  // Switches on the full 32-bit value, not on the byte kept in m_kind. A wire value of 256 has a
  // low byte of 0, yet it is refused here instead of passing for a data block.
  switch (kind) {
    case ESparse:
      stream.ReadValue(descriptor.m_blockSize);
      break;
    case EDataBlock:
      stream.ReadValue(descriptor.m_layerIndex);
      descriptor.m_location = SDataBlockRef::Deserialize(stream);
      break;
    case EArchived:
      stream.ReadValue(descriptor.m_layerIndex);
      stream.ReadValue(descriptor.m_blockIndex);
      stream.ReadValue(descriptor.m_a);
      stream.ReadValue(descriptor.m_b);
      stream.ReadString(descriptor.m_blockVersion);
      break;
    default:
      throw exc::runtime_exc_t("Unexpected type of restore block descriptor '%1'", kind);
  }
  stream.ReadExact(descriptor.m_digest.bytes, digest::SMd5DigestValue::kSize);
  crypto::CKeySetId::raw_t raw{};
  stream.ReadExact(raw.data(), raw.size());
  descriptor.m_keySetId = crypto::CKeySetId(raw);
  return descriptor;
}

}  // namespace stglib::shared
