// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/dir/dir_elem_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_elem_meta_base.h"

namespace stglib::shared {
class CExtFibIdentity;
class CFibSrcRestoreInfo;
}  // namespace stglib::shared

namespace stglib::tstg {

class CBlockVersionMeta;

// An external FIB item (type 2): the block table of a replicated file that
// lies outside the storage, the identity through which the file is reached
// (kept in a meta blob) and a state byte the FIB layer moves through 1 and 2
// while it updates the file.
class CExtFibMeta final : public IDirElemMeta {
 public:
  CExtFibMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
              const std::shared_ptr<const CStgFormat>& format);
  ~CExtFibMeta() override;

  std::string GetName() override;
  std::uint32_t GetType() override;
  std::shared_ptr<cnt::CPropsDictionary> GetProperties() override;
  void SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) override;

  CFibContentMeta& GetFibContentMeta() { return m_blocks; }
  std::int32_t GetState();
  std::shared_ptr<SDirItemRec> SetState(std::int8_t state);
  const std::shared_ptr<shared::CExtFibIdentity>& GetExtFibPath() const { return m_path; }
  // Keeps a copy and rewrites the path blob.
  void SetExtFibPath(const shared::CExtFibIdentity& path);

  static void CreateRecord(SDirItemRec& record, const std::string& name, const shared::CExtFibIdentity& path,
                           const std::shared_ptr<CPagesAllocator>& allocator,
                           const std::shared_ptr<const CStgFormat>& format);
  static void FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                         const std::shared_ptr<const CStgFormat>& format);

  void Dump(const std::string& path, const CDumpIndent& indent, std::ostream& out);
  // Check levels 3 and above: the replicated file's blocks against the table.
  void Check(CStgCheckContext& context, const std::string& path);
  void CollectMetrics(CStgCheckContext& context);

 private:
  std::shared_ptr<CDirItemAccessor> m_item;
  std::shared_ptr<CPagesAllocator> m_allocator;
  CFibContentMeta m_blocks;
  CDirElemMetaBase m_base;
  std::shared_ptr<shared::CExtFibIdentity> m_path;
};

// An internal FIB item (type 3): a file whose blocks are kept in the storage,
// with an optional source restore information (a meta blob) and an optional
// per-block version table.
class CIntFibMeta final : public IDirElemMeta, public IDirElemArchSupport, public IDirElemVersionSupport {
 public:
  CIntFibMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
              const std::shared_ptr<const CStgFormat>& format);
  ~CIntFibMeta() override;

  std::string GetName() override;
  std::uint32_t GetType() override { return 3; }
  std::shared_ptr<cnt::CPropsDictionary> GetProperties() override;
  void SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) override;

  void ResetBlockVersions(IDataBlockStatsSource& blocksStore) override;
  void EnumArchBlocks(std::uint32_t flags, std::uint64_t start, std::uint64_t limit, std::uint64_t& next,
                      std::list<std::uint64_t>& ids) override;
  void RehydrateBlock(std::uint64_t blockId, const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                      std::uint64_t storageBlockId) override;
  std::uint8_t GetBlockLocation(std::uint64_t blockId, std::uint64_t& storageBlockId) override;

  // "Block [%1] is out of FIB bound. FIB size: [%2]" for an id at or beyond the block count.
  void SetBlockVersion(std::uint64_t blockId, const std::string& version) override;
  bool GetBlockVersion(std::uint64_t blockId, std::string& version) override;

  CFibContentMeta& GetFibContentMeta() { return m_blocks; }
  const std::shared_ptr<shared::CFibSrcRestoreInfo>& GetRestoreInfo() const { return m_restoreInfo; }
  void SetRestoreInfo(const std::shared_ptr<shared::CFibSrcRestoreInfo>& info);
  void SetBlockInBlob(std::uint64_t blockId, std::uint64_t packedValue, std::uint64_t blobId, std::uint64_t offset,
                      const keyset_id_ptr_t& keySet);

  static void CreateRecord(SDirItemRec& record, const std::string& name,
                           const std::shared_ptr<shared::CFibSrcRestoreInfo>& info,
                           const std::shared_ptr<CPagesAllocator>& allocator,
                           const std::shared_ptr<const CStgFormat>& format);
  static void FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                         const std::shared_ptr<const CStgFormat>& format);

  void Dump(const std::string& path, const CDumpIndent& indent, std::ostream& out);
  void CollectBlockRefs(CStgCheckContext& context, const std::string& path);

 private:
  void CheckBound(std::uint64_t blockId);

  std::shared_ptr<CDirItemAccessor> m_item;
  CFibContentMeta m_blocks;
  std::shared_ptr<CPagesAllocator> m_allocator;
  CDirElemMetaBase m_base;
  std::shared_ptr<CBlockVersionMeta> m_versions;
  std::shared_ptr<shared::CFibSrcRestoreInfo> m_restoreInfo;
};

}  // namespace stglib::tstg
