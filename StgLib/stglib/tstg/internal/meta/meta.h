// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/shared/util/meta_flush_sink.h"

namespace crypto {
class CKeySet;
}
namespace stglib::shared {
class IStgFile;
}

namespace stglib::tstg {

class CAllocPos;
class CBlocksStoreMeta;
class CCryptoStore;
class CDir;
class CDumpIndent;
class CMetaFlushRegulator;
class CMetaFlusher;
class CMetaStore;
class CRuntimeStore;
class CStgFormat;
class IDirElemMeta;
class IStgEof;
struct SStgMetrics;

// The three objects whose root records live in the metadata roots: the
// directory, the blocks store metadata and the crypto store.
class CMetaObjs {
 public:
  CMetaObjs(std::shared_ptr<CDir> dir, std::shared_ptr<CBlocksStoreMeta> blocks, std::shared_ptr<CCryptoStore> crypto);
  ~CMetaObjs();

  // Empty objects recorded in the roots.
  static std::shared_ptr<CMetaObjs> Format(const std::shared_ptr<CRuntimeStore>& runtime,
                                           const std::shared_ptr<CStgFormat>& format);
  static std::shared_ptr<CMetaObjs> Load(const std::shared_ptr<CRuntimeStore>& runtime,
                                         const std::shared_ptr<CStgFormat>& format);

  const std::shared_ptr<CDir>& GetDir() const { return m_dir; }
  const std::shared_ptr<CBlocksStoreMeta>& GetBlocksStoreMeta() const { return m_blocks; }
  const std::shared_ptr<CCryptoStore>& GetCryptoStore() const { return m_crypto; }

  void Dump(const CDumpIndent& indent, std::ostream& out);

 private:
  std::shared_ptr<CDir> m_dir;
  std::shared_ptr<CBlocksStoreMeta> m_blocks;
  std::shared_ptr<CCryptoStore> m_crypto;
};

// The open metadata partition of one storage (everything behind the format
// page): the format, the object roots, the metastore with its two snapshot
// slots and the flusher. Holds no lock and never changes its members.
class CMeta : public IMetaFlusher {
 public:
  using areas_t = std::list<std::pair<std::uint64_t, std::uint64_t>>;

  CMeta(std::shared_ptr<CStgFormat> format, std::shared_ptr<CMetaStore> store, std::shared_ptr<CMetaObjs> objects);
  ~CMeta() override;

  // The position stands behind the format page on entry and at the storage end on return.
  static std::shared_ptr<CMeta> Format(const std::shared_ptr<CStgFormat>& format,
                                       const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos);
  static std::shared_ptr<CMeta> Load(const std::shared_ptr<CStgFormat>& format,
                                     const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                     bool delayedLoading = false);
  // A copy of the source's metadata as it stands in memory, as a new
  // partition of the target file; the source is suspended meanwhile.
  static void Copy(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                   CAllocPos& pos, const std::shared_ptr<CMeta>& source);
  // Copy, load the copy (the position ends at its storage end) and, when
  // asked, make every block descriptor of the copy unallocated.
  static std::shared_ptr<CMeta> Compact(const std::shared_ptr<CStgFormat>& format,
                                        const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                        const std::shared_ptr<CMeta>& source, bool invalidateBlocks);
  // With delayed loading only the banks holding the key sets are read.
  static void LoadKeySets(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                          CAllocPos& pos, std::vector<std::shared_ptr<crypto::CKeySet>>& keySets,
                          bool delayedLoading = false);
  static void LoadMetadataInfo(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                               CAllocPos& pos, areas_t& areas);
  static std::uint64_t LoadMetadataVersion(const std::shared_ptr<CStgFormat>& format,
                                           const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos);
  static void LoadDedupDigests(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                               CAllocPos& pos, std::vector<std::vector<std::uint8_t>>& digests);

  const std::shared_ptr<CStgFormat>& GetStgFormat() const { return m_format; }
  std::shared_ptr<CDir> GetDir() const;
  std::shared_ptr<CBlocksStoreMeta> GetBlocksStoreMeta() const;
  std::shared_ptr<CCryptoStore> GetCryptoStore() const;
  const std::shared_ptr<CMetaStore>& GetMetaStore() const { return m_store; }
  const std::shared_ptr<CMetaObjs>& GetMetaObjs() const { return m_objects; }

  std::shared_ptr<IStgEof> CreateStgEof() const;
  void Flush(bool log, const std::string& reason) override;
  void AddFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) override;
  void RemoveFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) override;
  void SetFlushRegulator(const std::shared_ptr<CMetaFlushRegulator>& regulator);
  void InvalidateBlocksStore();

  // "FOLDER/name" or "name"; "There is no parent folder for item '%1' in
  // storage" or "There is no item '%1' in storage" when missing.
  std::shared_ptr<IDirElemMeta> FindItem(const std::string& path);
  // 0 without an external storage id.
  std::uint64_t CalcExternalBlocksStoreSize();
  void CollectMetrics(SStgMetrics& metrics);
  void Dump(const CDumpIndent& indent, std::ostream& out);

 private:
  std::shared_ptr<CStgFormat> m_format;
  std::shared_ptr<CMetaObjs> m_objects;
  std::shared_ptr<CMetaStore> m_store;
  std::shared_ptr<CMetaFlusher> m_flusher;
};

}  // namespace stglib::tstg
