// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "core/crypto/keyset_id.h"

// Block descriptor vectors of FIBs, patches and increments, which hide the
// record form from their users: storages of format version 7, 9, 10, 11, 12
// and 0x10008 keep the V7 forms (with a 16-byte key-set id), every other
// version the legacy forms. The page layout of the vector is chosen apart,
// by the metadata vector itself (IsV7DescriptorVersion picks the form). No
// lock: the owning record serialises use.
namespace stglib::tstg {

class CPagesAllocator;

class CFibDescriptorsVec {
 public:
  CFibDescriptorsVec(const std::shared_ptr<IMetaVecHdr>& header, const std::shared_ptr<CPagesAllocator>& allocator,
                     shared::stg_version_t formatVersion);

  static std::uint64_t CreateRoot(CPagesAllocator& allocator, shared::stg_version_t formatVersion);
  static void FreeAll(std::uint64_t rootPageId, CPagesAllocator& allocator, shared::stg_version_t formatVersion);

  bool IsV7() const { return m_isV7; }
  void Clear();
  void Erase(std::uint64_t index);
  std::uint64_t GetCount();
  CAccessor4FibBlockDescriptor Get(std::uint64_t index);
  CAccessor4FibBlockDescriptorRW GetRW(std::uint64_t index);
  // A V7 vector takes only a V7 record; a legacy one the first 30 bytes of either.
  std::uint64_t Append(const CAccessor4FibBlockDescriptor& descriptor);

 private:
  std::shared_ptr<IMetaVec<SFibBlockDescriptor>> m_legacy;
  std::shared_ptr<IMetaVec<SFibBlockDescriptorV7>> m_v7;
  bool m_isV7;
};

// A patch or increment block descriptor in either form: the legacy 37-byte
// SPatchBlockDescriptor or the V7 53-byte one (key-set id at offset 37).
class CAccessor4PatchBlockDescriptor {
 public:
  CAccessor4PatchBlockDescriptor() = default;
  CAccessor4PatchBlockDescriptor(std::shared_ptr<const SPatchBlockDescriptor> record, bool isV7)
      : m_record(std::move(record)), m_isV7(isV7) {}

  bool IsV7() const { return m_isV7; }
  std::uint64_t GetRecordSize() const {
    return m_isV7 ? sizeof(SPatchBlockDescriptorV7) : sizeof(SPatchBlockDescriptor);
  }
  const SPatchBlockDescriptor* GetRecord() const { return m_record.get(); }
  // "Unable to access block descriptor V7: invalid format." for a legacy record.
  const SPatchBlockDescriptorV7* GetRecordV7() const;
  std::vector<std::uint8_t> GetDigest() const { return m_record->GetDigest(); }
  crypto::CKeySetId GetKeySetId() const;
  keyset_id_ptr_t GetKeySet() const;

 protected:
  std::shared_ptr<const SPatchBlockDescriptor> m_record;
  bool m_isV7 = false;
};

class CAccessor4PatchBlockDescriptorRW : public CAccessor4PatchBlockDescriptor {
 public:
  CAccessor4PatchBlockDescriptorRW() = default;
  CAccessor4PatchBlockDescriptorRW(std::shared_ptr<SPatchBlockDescriptor> record, bool isV7, bool owns);

  // A zeroed record of its own: location type 0, the null key-set id.
  static std::shared_ptr<CAccessor4PatchBlockDescriptorRW> MakeOwned(bool isV7);

  bool IsOwned() const { return m_owns; }
  SPatchBlockDescriptor* GetRecord() const { return m_recordRW.get(); }
  SPatchBlockDescriptorV7* GetRecordV7() const;
  // A V7 target takes all 53 bytes of a V7 source and refuses a legacy one;
  // a legacy target takes the first 37 bytes of either.
  void CopyFrom(const CAccessor4PatchBlockDescriptor& source);
  void FillSparse(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest);
  void FillReserved(std::uint64_t fibBlockId);
  void FillStored(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest,
                  std::uint64_t storageBlockId, const keyset_id_ptr_t& keySet = nullptr);
  void SetStored(std::uint64_t storageBlockId);

 private:
  std::shared_ptr<SPatchBlockDescriptor> m_recordRW;
  bool m_owns = false;
};

// What reserving the stored blocks of a patch needs of the storage object:
// the compressed size and compression of one stored block.
struct SDataBlockStats {
  std::uint32_t compressedSize = 0;
  std::uint8_t compression = 0;
};

class IDataBlockStatsSource {
 public:
  virtual SDataBlockStats GetDataBlockStats(std::uint64_t storageBlockId) = 0;

 protected:
  ~IDataBlockStatsSource() = default;
};

// What reading a patch's block metadata needs of the blocks store
// metadata: the common part of one storage block descriptor.
class IStgBlockDescriptorSource {
 public:
  virtual SStgBlockDescriptor GetStgBlockDescriptor(std::uint64_t storageBlockId) = 0;

 protected:
  ~IStgBlockDescriptorSource() = default;
};

// One block of an item as the cross-item readers list it.
struct SItemBlockMeta {
  std::uint64_t fibBlockId = 0;
  std::uint64_t ordinal = 0;
  std::uint8_t digest[16] = {};
  crypto::CKeySetId keySetId;
  std::uint32_t dataSize = 0;
  // The compressed size of a stored block, the archive reference of an archived one.
  std::uint32_t secondSize = 0;
  std::uint8_t reserved = 0;
  std::uint8_t archived = 0;
  std::string text;
};

// A FIB block of a patch: its FIB block id and its ordinal in the patch.
struct SPatchBlockRef {
  std::uint64_t fibBlockId = 0;
  std::uint64_t ordinal = 0;
};

// The block vector of a patch or an increment, records in ascending FIB
// block id order.
class CPatchDescriptorsVec {
 public:
  CPatchDescriptorsVec(const std::shared_ptr<IMetaVecHdr>& header, const std::shared_ptr<CPagesAllocator>& allocator,
                       shared::stg_version_t formatVersion);

  static std::uint64_t CreateRoot(CPagesAllocator& allocator, shared::stg_version_t formatVersion);
  static void FreeAll(std::uint64_t rootPageId, CPagesAllocator& allocator, shared::stg_version_t formatVersion);

  bool IsV7() const { return m_isV7; }
  void Clear();
  void Erase(std::uint64_t index);
  std::uint64_t GetCount();
  CAccessor4PatchBlockDescriptor Get(std::uint64_t index);
  CAccessor4PatchBlockDescriptorRW GetRW(std::uint64_t index);
  // A V7 vector takes only a V7 record; a legacy one the first 37 bytes of either.
  std::uint64_t Append(const CAccessor4PatchBlockDescriptor& descriptor);

  // The ordinal of the first block whose FIB block id is not below the
  // given one (the count when there is none); all ones for an empty vector.
  std::uint64_t LowerBound(std::uint64_t fibBlockId);
  // FIB block ids from the first at or after `fibBlockId`, up to `limit`
  // entries (all ones: no limit). Sparse blocks never; flags bit 0 selects
  // the archived blocks, bit 1 the stored and reserved ones.
  void EnumArchBlocks(std::uint32_t flags, std::uint64_t fibBlockId, std::uint64_t limit,
                      std::list<std::uint64_t>& fibBlockIds);
  // Every stored block becomes reserved, keeping its compressed size.
  void ReserveStoredBlocks(IDataBlockStatsSource& stats);
  void SetArchived(std::uint64_t ordinal, std::uint32_t archiveRef);
  void RehydrateBlock(const SPatchBlockRef& block, const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                      std::uint64_t storageBlockId);
  // The location type; storageBlockId is the block's for a stored block, else all ones.
  std::uint8_t GetBlockLocation(const SPatchBlockRef& block, std::uint64_t& storageBlockId);
  // Up to maxEntries entries from ordinal `position` on (advanced past what
  // was read); true while entries were produced or blocks remain.
  bool ReadBlocksMeta(IStgBlockDescriptorSource& descriptors, std::uint64_t maxEntries, std::uint64_t& position,
                      std::vector<SItemBlockMeta>& entries);

 private:
  std::shared_ptr<IMetaVec<SPatchBlockDescriptor>> m_legacy;
  std::shared_ptr<IMetaVec<SPatchBlockDescriptorV7>> m_v7;
  bool m_isV7;
};

}  // namespace stglib::tstg
