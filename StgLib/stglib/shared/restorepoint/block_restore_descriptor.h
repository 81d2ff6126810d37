// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_ref.h"
#include "compression/md5_digest_value.h"
#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"
#include "io/pool/pooled_buffer.h"

namespace stglib::shared {

// How to fetch one block of a restored file: stored in a storage (kind 0),
// all zero (1), in an archive backup (2), or inside a blob of an archive
// backup (3). A plain value; one thread at a time.
//
// Wire form, little-endian: u8 flags, u32 kind, the body of the kind, 16
// digest bytes (always written), 16 key-set id bytes (zero for none).
// Bodies: kind 0 u16 layer index and the 33-byte reference (72 bytes in
// all); kind 1 u64 block size (45); kind 2 u16 layer index, u64 block index,
// u32 A, u32 B, u32 n and n bytes of block version text (59 + n). Kind 3
// has no wire form.
class SBlockRestoreDescriptor {
 public:
  enum EKind : std::uint8_t { EDataBlock = 0, ESparse = 1, EArchived = 2, EBlockInBlock = 3 };

  static constexpr std::uint8_t kFlagInitialized = 1;
  static constexpr std::uint8_t kFlagHasDigest = 2;
  // The smallest wire form (kind 1).
  static constexpr std::uint64_t kMinSerializedSize = 45;

  // Not initialised: flags 0, every value zero, null key-set id.
  SBlockRestoreDescriptor() = default;

  // The digest buffer may be empty; when it holds bytes they must be 16.
  void InitDataBlock(std::uint16_t layerIndex, const SDataBlockRef& location, const pool::pooled_buffer_t& digest,
                     const std::shared_ptr<crypto::CKeySetId>& keySetId);
  void InitSparse(std::uint64_t blockSize, const std::vector<char>& digest);
  // A is the block's size in the file, B its size in the archive.
  void InitArchived(std::uint16_t layerIndex, std::uint64_t blockIndex, std::uint32_t a, std::uint32_t b,
                    const std::vector<char>& digest, const std::shared_ptr<crypto::CKeySetId>& keySetId,
                    const std::string& blockVersion);
  // A block size, B length in the blob, C blob id, D offset in the blob.
  void InitBlockInBlock(std::uint16_t layerIndex, std::uint64_t blockIndex, std::uint32_t a, std::uint32_t b,
                        std::uint32_t c, std::uint32_t d, const std::vector<char>& digest,
                        const std::shared_ptr<crypto::CKeySetId>& keySetId);

  bool IsInitialized() const { return (m_flags & kFlagInitialized) != 0; }
  bool HasDigest() const { return (m_flags & kFlagHasDigest) != 0; }
  bool IsSparse() const { return IsInitialized() && m_kind == ESparse; }
  bool IsArchived() const { return IsInitialized() && m_kind == EArchived; }
  bool IsBlockInBlock() const { return IsInitialized() && m_kind == EBlockInBlock; }

  // The accessors do not check the kind.
  std::uint8_t GetFlags() const { return m_flags; }
  std::uint8_t GetKind() const { return m_kind; }
  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint16_t GetLayerIndex() const { return m_layerIndex; }
  const SDataBlockRef& GetLocation() const { return m_location; }
  std::uint64_t GetBlockIndex() const { return m_blockIndex; }
  std::uint32_t GetA() const { return m_a; }
  std::uint32_t GetB() const { return m_b; }
  std::uint32_t GetC() const { return m_c; }
  std::uint32_t GetD() const { return m_d; }
  const std::string& GetBlockVersion() const { return m_blockVersion; }
  const digest::SMd5DigestValue& GetDigestValue() const { return m_digest; }

  // A new copy, or an empty pointer for the null id.
  std::shared_ptr<crypto::CKeySetId> GetKeySetId() const;
  // "Digest of the restore block is unavailable." without a digest.
  void GetDigest(std::vector<char>& digest) const;
  // The 16 digest bytes in a pooled buffer; empty without a digest.
  pool::pooled_buffer_t GetDigestBuf() const;

  void Serialize(io::binary_stream_tt& stream) const;
  static SBlockRestoreDescriptor Deserialize(io::binary_stream_tt& stream);

 private:
  void SetDigest(const void* data, std::uint64_t size);
  void SetKeySetId(const std::shared_ptr<crypto::CKeySetId>& keySetId);

  std::uint8_t m_flags = 0;
  std::uint8_t m_kind = EDataBlock;
  std::uint16_t m_layerIndex = 0;
  std::uint64_t m_blockSize = 0;
  SDataBlockRef m_location;
  std::uint64_t m_blockIndex = 0;
  std::uint32_t m_a = 0;
  std::uint32_t m_b = 0;
  std::uint32_t m_c = 0;
  std::uint32_t m_d = 0;
  digest::SMd5DigestValue m_digest;
  crypto::CKeySetId m_keySetId;
  std::string m_blockVersion;
};

}  // namespace stglib::shared
