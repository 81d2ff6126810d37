// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"
#include "core/synch/locks.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/crypto_policy.h"
#include "io/pool/obj_pool.h"
#include "io/pool/pooled_buffer.h"

namespace io {
class ICompressor;
class ICrypter;
class IDigestCalc;
}  // namespace io

namespace io::block {

class CDataBlock;
using data_block_ref_t = pool::CObjPool<CDataBlock>::CObjRef;
using digest_ref_t = pool::pooled_buffer_t;
using keyset_id_ptr_t = std::shared_ptr<crypto::CKeySetId>;
// The lock a caller takes when it shares one block between threads.
using block_lock_t = synch::CCriticalSection;

namespace detail {
// What names an operation in the block's own errors: the Windows build names
// it with its class and namespace.
#ifdef _WIN32
inline constexpr char kDataBlockOperationScope[] = "io::block::CDataBlock::";
#else
inline constexpr char kDataBlockOperationScope[] = "";
#endif
}  // namespace detail

// The path of the storage that holds a block, as the storage layers know it.
class IBlockSourcePath {
 public:
  virtual ~IBlockSourcePath() = default;
  virtual std::string ToString() const = 0;
};

// Where a stored block lies.
struct SDataBlockSource {
  std::shared_ptr<IBlockSourcePath> storagePath;
  std::uint64_t dataOffset = 0;
  // Stored (compressed, possibly encrypted) length.
  std::uint64_t storedLength = 0;
  // Bytes a reader fetches for the block.
  std::uint64_t readLength = 0;
};

// A source that loads a block's content when it is first needed.
class IDataBlockSource {
 public:
  virtual ~IDataBlockSource() = default;
  virtual content_ref_t LoadContent() = 0;
  virtual std::uint8_t GetCompression() = 0;
  virtual std::uint64_t GetCompressedDataSize() = 0;
  virtual bool IsSynthetic() = 0;
  virtual std::shared_ptr<SDataBlockSource> GetExtent() = 0;
};

// Describes where a block of a synthesized storage lies; it cannot load it.
class CSyntheticDataBlockSource : public IDataBlockSource {
 public:
  CSyntheticDataBlockSource(std::shared_ptr<IBlockSourcePath> storagePath, std::uint8_t compression,
                            std::uint64_t dataOffset, std::uint64_t storedLength, std::uint64_t readLength);

  // Always fails.
  content_ref_t LoadContent() override;
  std::uint8_t GetCompression() override { return m_compression; }
  std::uint64_t GetCompressedDataSize() override { return m_extent->storedLength; }
  bool IsSynthetic() override { return true; }
  std::shared_ptr<SDataBlockSource> GetExtent() override { return m_extent; }

 private:
  std::shared_ptr<SDataBlockSource> m_extent;
  std::uint8_t m_compression;
};

// One block of a backed-up file as the storage layers hand it around: its
// content in its current format (or a source that loads it), the format's
// compression code, the data size before compression, an optional digest
// and an optional key-set id (encrypted content). Pooled; content is shared
// between blocks, and every transform replaces the content reference.
// One thread uses a block at a time; no operation takes its lock.
class CDataBlock {
 public:
  CDataBlock(std::uint64_t dataSize, std::uint8_t compression, const content_ref_t& content, const digest_ref_t& digest,
             const keyset_id_ptr_t& keySetId);
  CDataBlock(const CDataBlock&) = delete;
  CDataBlock& operator=(const CDataBlock&) = delete;

  // A block from the data-block pool, loaded when the content is not empty.
  static data_block_ref_t Create(std::uint64_t dataSize, std::uint8_t compression, const content_ref_t& content,
                                 const digest_ref_t& digest, const keyset_id_ptr_t& keySetId);
  // An unloaded block whose stored format and size come from the source.
  static data_block_ref_t CreateWithSource(std::uint64_t dataSize, const std::shared_ptr<IDataBlockSource>& source,
                                           const digest_ref_t& digest, const keyset_id_ptr_t& keySetId);

  void Init(std::uint64_t dataSize, std::uint8_t compression, const content_ref_t& content, const digest_ref_t& digest,
            const keyset_id_ptr_t& keySetId);
  // Drops digest, key-set id, content and source; keeps the lock.
  void Reset();
  // Back on the pool's free list a block keeps its state but for its source: a source may hold
  // what holds blocks of this pool (a digest block map and its cache), and kept there it would
  // keep them, and the pool, alive past their owners, in a cycle that never ends.
  void OnPoolReturn() noexcept { m_source.reset(); }
  void ResetDigest() { m_digest.Release(); }
  // A digest computed elsewhere, of the uncompressed plain bytes, as CalcDigest would compute it.
  void SetDigest(digest_ref_t digest) { m_digest = std::move(digest); }
  // Lets the loaded content go, so that the next use loads it again from the
  // source. A block without a source keeps its content: nothing could bring
  // it back.
  void ReleaseContent();

  std::uint64_t GetDataSize() const { return m_dataSize; }
  bool HasDigest() const { return !m_digest.IsEmpty(); }
  const pool::byte_vector_t& GetDigest() const;
  digest_ref_t CopyDigest() const { return m_digest; }
  bool IsEncrypted() const { return !crypto::CKeySetId::IsNullPtr(m_keySetId); }
  const crypto::CKeySetId& GetKeySetId() const;
  keyset_id_ptr_t GetKeySetIdPtr() const { return m_keySetId; }
  std::shared_ptr<IDataBlockSource> GetSource() const;
  bool IsSourceSynthetic() const { return m_source && m_source->IsSynthetic(); }
  bool HasNonSyntheticSource() const { return m_source && !m_source->IsSynthetic(); }
  std::shared_ptr<SDataBlockSource> GetSyntheticExtent() const;
  bool IsLoaded() const { return m_loaded; }

  std::uint8_t GetCompressionImpl() const;
  std::uint8_t GetCompression() const { return GetCompressionImpl(); }
  std::uint64_t GetCompressedDataSize() const;
  // Load, then the content buffer (null when the content is empty).
  CContentBuf* GetContentBuf();
  content_ref_t GetContentRef();
  bool HasContentCapacity(std::uint64_t size) const;
  void CheckContentCapacity(std::uint64_t size) const;
  std::shared_ptr<block_lock_t> GetLock() const { return m_lock; }

  // Makes the block loaded from its source.
  void Load();
  bool IsCryptRequired(const crypto_policy_t& policy) const;
  // Converts the content to the compressor's type. An encrypted block is
  // never converted: one already in that type is left as it is, still
  // encrypted (callers that need plain bytes check IsEncrypted), any other
  // is refused.
  void Compress(ICompressor& compressor);
  // Encrypts, decrypts or re-encrypts as the crypter decides.
  void Crypt(ICrypter& crypter);
  // Digests the uncompressed plain bytes; an encrypted block needs a
  // crypter and keeps its own encrypted content.
  void CalcDigest(IDigestCalc& calculator, ICrypter* crypter);
  // A new block with the same data, optionally recompressed and digested. Plain data goes
  // through the compressor's ConvertPlainForStore, so it may stay plain.
  data_block_ref_t Clone(IDigestCalc* calculator, ICompressor* compressor);

  void Serialize(binary_stream_tt& stream);
  static data_block_ref_t Deserialize(binary_stream_tt& stream);
  std::uint64_t GetSerializedSize();
  // 16 + (4 + D when D ≥ 1) + key-set part (0 or 20) + 4 + content size.
  static std::uint64_t CalcSerializedSize(std::uint64_t digestLength, std::uint64_t keySetPartSize,
                                          std::uint64_t contentSize);
  static std::uint64_t CalcSerializedSize(const digest_ref_t& digest, const keyset_id_ptr_t& keySetId,
                                          std::uint64_t contentSize);

 private:
  bool m_loaded = false;
  std::uint8_t m_compression = kCompressionNone;
  content_ref_t m_content;
  std::uint64_t m_dataSize = 0;
  digest_ref_t m_digest;
  keyset_id_ptr_t m_keySetId;
  std::shared_ptr<block_lock_t> m_lock;
  std::shared_ptr<IDataBlockSource> m_source;
};

}  // namespace io::block
