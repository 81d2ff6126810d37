// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/dir/dir_elem_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_elem_meta_base.h"

namespace stglib::tstg {

class CBlockVersionMeta;
class CDirItemAccessor;
class CDumpIndent;
class CFibBlockInfo;
class CPagesAllocator;
class CStgCheckContext;
class CStgFormat;
struct SDirItemRec;

// What patch and increment records share: a vector of block descriptors of
// one FIB kept sorted by FIB block id, strictly ascending (each id at most
// once), the held data size, the properties and the optional block version
// table. The item record holds the root page, the count, the FIB size, the
// held size and the version table page. Callers hold the item's lock; nothing
// is rolled back after a failure.
class CPatchBlocksMeta : public IDirElemMeta, public IDirElemArchSupport, public IDirElemVersionSupport {
 public:
  CPatchBlocksMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
                   std::shared_ptr<const CStgFormat> format);
  ~CPatchBlocksMeta() override;

  // IDirElemMeta
  std::string GetName() override;
  std::shared_ptr<cnt::CPropsDictionary> GetProperties() override;
  void SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) override;

  // IDirElemArchSupport
  void ResetBlockVersions(IDataBlockStatsSource& blocksStore) override;
  void EnumArchBlocks(std::uint32_t flags, std::uint64_t start, std::uint64_t limit, std::uint64_t& next,
                      std::list<std::uint64_t>& ids) override;
  void RehydrateBlock(std::uint64_t fibBlockId, const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                      std::uint64_t storageBlockId) override;
  std::uint8_t GetBlockLocation(std::uint64_t fibBlockId, std::uint64_t& storageBlockId) override;

  // IDirElemVersionSupport; ids at or beyond the FIB block count are refused.
  void SetBlockVersion(std::uint64_t fibBlockId, const std::string& version) override;
  bool GetBlockVersion(std::uint64_t fibBlockId, std::string& version) override;

  // The length of the file the blocks belong to: the patched FIB's, or the
  // increment's current one.
  virtual std::uint64_t GetFibSize() = 0;

  std::uint64_t GetBlocksCount();
  // ceil(FIB size / standard block size).
  std::uint64_t GetFibBlocksCount();
  std::uint64_t GetHeldDataSize();
  bool GetStorageBlockId(std::uint64_t index, std::uint64_t& storageBlockId);
  std::uint32_t GetArchiveRef(std::uint64_t index);
  bool GetBlockFingerprints(IStgBlockDescriptorSource& descriptors, std::uint64_t limit, std::uint64_t& position,
                            std::vector<SItemBlockMeta>& entries);
  // Gives back the storage block reference of every stored entry through `release` (given the
  // storage block id), taking the entries off the vector from the last one on; the held size goes
  // down with them. Every entry is read first: an item with one that cannot be read keeps its
  // entries and references. Each entry leaves the vector before its reference goes, so a release
  // that fails part-way leaves the item holding exactly the entries whose references remain, and a
  // later attempt, in this process or after a commit, never gives a reference back twice. The entry
  // of a failed release is put back; when that fails too, its reference is never given back, but
  // no block is freed while another item uses it.
  void ReleaseBlocks(const std::function<void(std::uint64_t)>& release);
  void ClearBlocks();
  void SetBlockArchived(std::uint64_t fibBlockId, std::uint32_t archiveRef);
  // "Some data blocks were not archived properly." at the first stored or reserved block.
  void CheckArchived();
  // The item's part of the storage check (`path` names it in the findings): every stored entry
  // refers to its storage block, the entries ascend, and every entry but a reserved one lies at
  // its place in the file. Unlike a FIB's table the vector may skip blocks.
  void CollectBlockRefs(CStgCheckContext& context, const std::string& path);
  void Dump(const std::string& name, const CDumpIndent& indent, std::ostream& out);

  // The binary search: found, or not found with the insertion point.
  bool FindPosition(std::uint64_t fibBlockId, std::uint64_t& position);
  // Compares with the last and the first record only; true when a search
  // between them is needed.
  bool ClassifyFibBlock(std::uint64_t fibBlockId, std::uint64_t& position, bool& exact);
  // The held size with the old record (or none) replaced by the new one.
  std::uint64_t UpdateHeldSize(const CAccessor4PatchBlockDescriptor* oldDescriptor,
                               const CAccessor4PatchBlockDescriptor& newDescriptor);

 protected:
  struct texts_t {
    const char* kindSuffix;  // " (patch)"
    const char* checkLabel;  // "Patch", opening the check's findings
    const char* countLabel;  // "Patch blocks number: "
    const char* outOfBound;  // version bound message, %1 id, %2 FIB block count
    const char* notFound;    // SetBlockArchived of a missing id, %1 id
  };

  virtual const texts_t& Texts() const = 0;
  virtual void CountCheckedBlock(CStgCheckContext& context) = 0;

  std::shared_ptr<CAccessor4PatchBlockDescriptorRW> NewDescriptor() const;
  // Inserts or replaces the record of the descriptor's FIB block id; the old
  // record's size (or none) is handed back.
  void InsertOrReplace(const CAccessor4PatchBlockDescriptor& descriptor, bool& replaced, std::uint32_t& oldSize);
  void SetHeldDataSize(std::uint64_t size);
  void FillInfo(std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId);
  void CheckVersionBound(std::uint64_t fibBlockId);
  void CheckEntryPlace(CStgCheckContext& context, const std::string& path, std::uint64_t index,
                       const SPatchBlockDescriptor& record);
  void SetBlockKeySetIdAt(std::uint64_t fibBlockId, const keyset_id_ptr_t& keySet);
  std::uint64_t StdBlockSize() const;

  static void FreeBlocksRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                               const std::shared_ptr<const CStgFormat>& format);

  std::shared_ptr<CDirItemAccessor> m_item;
  std::shared_ptr<const CStgFormat> m_format;
  std::unique_ptr<CPatchDescriptorsVec> m_blocks;
  CDirElemMetaBase m_base;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::shared_ptr<CBlockVersionMeta> m_versions;

 private:
  class CBlocksVecHdr;
};

}  // namespace stglib::tstg
