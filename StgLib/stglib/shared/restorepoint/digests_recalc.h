// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "compression/safe_compressor.h"
#include "crypto/crypter/safe_decrypter.h"
#include "crypto/keyset_collection.h"
#include "io/block/block_identity.h"
#include "io/digest/digests_array.h"

namespace progress {
class progress_base_t;
}

// Recalculating the MD5 digest of every block of a restored file: each restore layer reads its
// blocks again, decrypts and decompresses them in the transmission pipeline, and hands the
// digests to one sink per file. Blocks that fail to decrypt or decompress are counted as bad
// instead of ending the run.
namespace stglib::shared {

class IRestoreLayer;

// Collects the digests of one file by block index and the number of bad blocks.
class IDigestsRecalcSink {
 public:
  virtual void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) = 0;
  virtual void OnFinished(std::uint64_t badBlocksCount) = 0;

 protected:
  ~IDigestsRecalcSink() = default;
};

// Every operation under one lock: digests come from the pipeline's worker threads.
class CDigestsRecalcSink final : public IDigestsRecalcSink {
 public:
  static constexpr std::uint64_t kDigestSize = 16;

  // The progress advances by the length of every block whose digest arrives; it may be empty.
  CDigestsRecalcSink(std::uint64_t blockSize, std::uint64_t fileSize,
                     std::shared_ptr<progress::progress_base_t> progress);

  // A block at or beyond the end of the file is refused.
  void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) override;
  // Adds to the bad blocks count.
  void OnFinished(std::uint64_t badBlocksCount) override;

  std::uint64_t GetBadBlocksCount() const;
  // The collected digests in block order.
  std::shared_ptr<digest::digests_array_t> GetDigests() const;

 private:
  mutable std::mutex m_lock;
  digest::digests_array_builder_t m_digests;
  std::uint64_t m_badBlocks = 0;
  std::uint64_t m_fileSize;
  io::block::block_geometry_t m_geometry;
  std::shared_ptr<progress::progress_base_t> m_progress;
};

// Reads and digests the blocks of one restore layer that were added to it.
class IRestoreLayerDigestsRecalcHandle {
 public:
  virtual void AddBlock(std::uint64_t blockIndex, const SBlockRestoreDescriptor& descriptor) = 0;
  virtual void RecalcDigests(const std::shared_ptr<IDigestsRecalcSink>& sink,
                             const crypto::CRestoreKeySetCollection& keySets) = 0;

 protected:
  ~IRestoreLayerDigestsRecalcHandle() = default;
};

// The handle of a restore layer: the layer is not owned and must outlive the handle. One thread.
class CRestoreLayerDigestsRecalcHandle final : public IRestoreLayerDigestsRecalcHandle {
 public:
  // Sized for every block of the file (none for an empty file).
  CRestoreLayerDigestsRecalcHandle(std::uint64_t blockSize, std::uint64_t fileSize, IRestoreLayer* layer);

  // An uninitialised descriptor is ignored.
  void AddBlock(std::uint64_t blockIndex, const SBlockRestoreDescriptor& descriptor) override;
  // Returns when every added block is digested; the sink then hears the bad blocks count. After
  // a failure the digests already pushed stay in the sink, and OnFinished is not called.
  void RecalcDigests(const std::shared_ptr<IDigestsRecalcSink>& sink,
                     const crypto::CRestoreKeySetCollection& keySets) override;

 private:
  CBlockRestoreDescriptorsArray m_descriptors;
  std::uint64_t m_blockSize;
  std::uint64_t m_fileSize;
  IRestoreLayer* m_layer;
};

namespace recalc {

// Counts the blocks that the safe decrypter and the safe decompressor could not process.
class CSafeOperationsStatsSink : public alglib::compress::ISafeDecompressionStatsSink,
                                 public alglib::crypter::ISafeDecryptionStatsSink {
 public:
  void OnDecompressionError() override;
  void OnDecryptionFailed() override;
  std::uint64_t GetCount() const;

 private:
  mutable std::mutex m_lock;
  std::uint64_t m_count = 0;
};

}  // namespace recalc
}  // namespace stglib::shared
