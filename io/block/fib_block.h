// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/io/binary_stream.h"
#include "io/block/block_identity.h"
#include "io/block/block_rec.h"
#include "io/block/data_block.h"
#include "io/pool/obj_pool.h"

namespace io::block {

class CFibBlock;
class zero_block_digest_t;
using fib_block_ref_t = pool::CObjPool<CFibBlock>::CObjRef;

// A block of a file in backup as the storage layers hand it out: identity
// plus a pooled data block, none for a sparse block. Data blocks are shared
// between FIB blocks; Clone makes a separate copy.
class CFibBlock {
 public:
  CFibBlock() = default;
  CFibBlock(const CFibBlock&) = delete;
  CFibBlock& operator=(const CFibBlock&) = delete;

  // Pool re-initialisation: zero identity, the data block let go.
  void Init();

  const block_identity_t& GetIdentity() const { return m_identity; }
  void SetIdentity(const block_identity_t& identity) { m_identity = identity; }
  bool IsSparse() const { return m_dataBlock.IsEmpty(); }
  // Refused for a sparse block.
  CDataBlock& GetDataBlock();
  const CDataBlock& GetDataBlock() const;
  // A new reference; empty for a sparse block.
  data_block_ref_t GetDataBlockRef() const { return m_dataBlock; }
  void SetDataBlock(const data_block_ref_t& dataBlock) { m_dataBlock = dataBlock; }
  void ResetDataBlock() { m_dataBlock.Release(); }

  std::string ToString() const;
  // Same identity; the data block copied without recompression or digest.
  fib_block_ref_t Clone() const;
  // Identity, u32 data flag, the data block when present.
  void Serialize(binary_stream_tt& stream) const;
  static fib_block_ref_t Deserialize(binary_stream_tt& stream);
  // 4 plus the data block's serialised size; the identity is not counted.
  std::uint64_t GetSerializedSize() const;

 private:
  block_identity_t m_identity;
  data_block_ref_t m_dataBlock;
};

fib_block_ref_t CreateSparseFibBlock(std::uint64_t offset, std::uint64_t blockId, std::uint64_t length);
// Length = the data block's data size; the reference must not be empty.
fib_block_ref_t CreateFibBlock(std::uint64_t offset, std::uint64_t blockId, const data_block_ref_t& dataBlock);
// The content wrapped in a new plain, uncompressed data block without digest.
fib_block_ref_t CreateFibBlock(std::uint64_t offset, std::uint64_t blockId, const content_ref_t& content);
// A FIB block from a file block record (its buffer copied into new content).
fib_block_ref_t MakeFibBlock(const BlockRecPtr& record);
// A new file block record from a FIB block; a sparse one gets zero bytes and
// the zero-block digest of its length. A sparse block's length comes from
// metadata or a peer: one above the block size is refused before it sizes
// any buffer.
BlockRecPtr MakeBlockRec(const zero_block_digest_t& zeroDigest, const fib_block_ref_t& fibBlock,
                         std::uint64_t blockSize);

// Digest, length and key-set id that storage metadata records for a data block.
class data_block_metrics_t {
 public:
  // Refused when there is no digest.
  const pool::byte_vector_t& GetDigest() const;
  const digest_ref_t& GetDigestRef() const { return m_digest; }
  keyset_id_ptr_t GetSharedMember() const { return m_keySetId; }
  std::uint64_t GetLength() const { return m_length; }
  void Assign(const digest_ref_t& digest, const keyset_id_ptr_t& keySetId, std::uint64_t length);

 private:
  digest_ref_t m_digest;
  std::uint64_t m_length = 0;
  keyset_id_ptr_t m_keySetId;
};

}  // namespace io::block
