// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "core/perf/event_ids.h"
#include "io/block/data_block.h"
#include "io/pool/pooled_buffer.h"

namespace io {
class ICompressor;
}
namespace io::stg {
class IStgExtent;
}
namespace alglib::calc {
class CDigestCalcImpl;
}
namespace stglib::shared {
class IDataBlockReader;
class SBlockRestoreDescriptor;
}  // namespace stglib::shared

namespace stglib::tstg {

class CBlocksStoreMeta;
class CCryptoStoreView;
class CStgFormat;
class IDataBlockStore;

// The data blocks of one open storage, named by storage block id (the index
// of the block's descriptor in the blocks store metadata). Reads blocks by id
// (the last step of every restore before decoding), writes, links, counts
// references, releases them through the deletion queue and copies blocks of
// another store. Keeps no block bytes and no descriptors of its own. No lock:
// callers order the writes, references and releases of one storage.
class CBlocksStore {
 public:
  // Intermediate flushes are due once this many ids wait for deletion.
  static constexpr std::size_t kFlushQueueLength = 10000;
  // One performance event per this many writes, releases and unlinks.
  static constexpr std::uint32_t kPerfEventPeriod = 256;
  static constexpr std::int32_t kPerfEventId = perf::kEvtBlocksStoreStats;

  CBlocksStore(std::shared_ptr<const CStgFormat> format, std::shared_ptr<io::stg::IStgExtent> extent,
               std::shared_ptr<CBlocksStoreMeta> meta, std::shared_ptr<IDataBlockStore> store,
               std::shared_ptr<CCryptoStoreView> crypto);
  ~CBlocksStore();

  const std::shared_ptr<const CStgFormat>& GetStgFormat() const { return m_format; }
  const std::shared_ptr<CBlocksStoreMeta>& GetMeta() const { return m_meta; }
  std::uint64_t GetBlocksCount();
  bool IsBlockAllocated(std::uint64_t id);
  bool IsFlushNeeded();
  std::shared_ptr<shared::IDataBlockReader> GetBlockReader();
  // Where the blocks' bytes are read from.
  const std::shared_ptr<io::stg::IStgExtent>& GetExtent() const { return m_extent; }

  // "The specified block is a free block." for a free one.
  io::block::data_block_ref_t ReadBlock(std::uint64_t id, bool delayLoad);
  pool::pooled_buffer_t GetBlockDigest(std::uint64_t id);
  void ExportBlockRestoreDescriptor(std::uint16_t tag, std::uint64_t id, shared::SBlockRestoreDescriptor& descriptor);
  std::uint64_t WriteBlock(const io::block::data_block_ref_t& block, const std::shared_ptr<io::ICompressor>& compressor,
                           bool dedup, std::int32_t usage);
  // Refuses a negative count and any count that would carry the counter
  // beyond 2147483647.
  void AddBlockRef(std::uint64_t id, std::int32_t count);
  void ReleaseBlock(std::uint64_t id);
  // Called with the block id as each release begins; what it throws fails that release before
  // anything changes. Tests fail chosen releases through it.
  using release_probe_t = std::function<void(std::uint64_t)>;
  void SetReleaseProbe(release_probe_t probe) { m_releaseProbe = std::move(probe); }
  void LinkBlock(io::block::CDataBlock& block, std::uint64_t id);
  // "Block [%1] is stored in the legacy data block format [%2], which cannot be copied into a new
  // block store." for a block whose descriptor names a legacy format.
  void CopyBlockFrom(std::uint64_t id, CBlocksStore& source, bool delayLoad);
  void UnlinkReleasedBlocks(const std::list<std::uint64_t>& ids);

 private:
  void CheckKeyPresent(const io::block::CDataBlock& block);
  void QueueForDeletion(std::uint64_t id);
  // The length prefix in front of the block plus the prefix itself; fails when that does not fit
  // an allocation size or runs past the storage file.
  std::uint32_t GetLegacyBlockSize(std::uint64_t id, std::uint64_t offset);
  void CountOperation();

  std::shared_ptr<const CStgFormat> m_format;
  std::shared_ptr<CBlocksStoreMeta> m_meta;
  std::shared_ptr<io::stg::IStgExtent> m_extent;
  std::shared_ptr<alglib::calc::CDigestCalcImpl> m_digestCalc;
  std::shared_ptr<IDataBlockStore> m_store;
  std::shared_ptr<CCryptoStoreView> m_crypto;
  release_probe_t m_releaseProbe;
};

}  // namespace stglib::tstg
