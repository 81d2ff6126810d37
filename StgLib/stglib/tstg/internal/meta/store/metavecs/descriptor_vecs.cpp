// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace stglib::tstg {

namespace {

[[noreturn]] void ThrowInvalidPatchFormat() {
  throw exc::runtime_exc_t("Unable to access block descriptor V7: invalid format.");
}

template <class V7Record, std::size_t kOffset>
crypto::CKeySetId KeySetIdAt(const V7Record& record) {
  crypto::CKeySetId::raw_t raw;
  std::memcpy(raw.data(), reinterpret_cast<const std::uint8_t*>(&record) + kOffset, raw.size());
  return crypto::CKeySetId(raw);
}

bool SameDigest(const SDigestBytes& digest, const std::uint8_t (&stored)[16]) {
  return digest.size == sizeof(stored) && std::memcmp(digest.data, stored, sizeof(stored)) == 0;
}

}  // namespace

// --- FIB descriptor vector --------------------------------------------------

CFibDescriptorsVec::CFibDescriptorsVec(const std::shared_ptr<IMetaVecHdr>& header,
                                       const std::shared_ptr<CPagesAllocator>& allocator,
                                       shared::stg_version_t formatVersion)
    : m_isV7(IsV7DescriptorVersion(formatVersion)) {
  if (m_isV7)
    m_v7 = CreateMetaVec<SFibBlockDescriptorV7>(header, allocator, formatVersion);
  else
    m_legacy = CreateMetaVec<SFibBlockDescriptor>(header, allocator, formatVersion);
}

std::uint64_t CFibDescriptorsVec::CreateRoot(CPagesAllocator& allocator, shared::stg_version_t formatVersion) {
  return IsV7DescriptorVersion(formatVersion) ? AllocMetaVecRoot<SFibBlockDescriptorV7>(allocator, formatVersion)
                                              : AllocMetaVecRoot<SFibBlockDescriptor>(allocator, formatVersion);
}

void CFibDescriptorsVec::FreeAll(std::uint64_t rootPageId, CPagesAllocator& allocator,
                                 shared::stg_version_t formatVersion) {
  if (IsV7DescriptorVersion(formatVersion))
    FreeMetaVec<SFibBlockDescriptorV7>(rootPageId, allocator, formatVersion);
  else
    FreeMetaVec<SFibBlockDescriptor>(rootPageId, allocator, formatVersion);
}

void CFibDescriptorsVec::Clear() { m_isV7 ? m_v7->Clear() : m_legacy->Clear(); }

void CFibDescriptorsVec::Erase(std::uint64_t index) { m_isV7 ? m_v7->Erase(index) : m_legacy->Erase(index); }

std::uint64_t CFibDescriptorsVec::GetCount() { return m_isV7 ? m_v7->GetSize() : m_legacy->GetSize(); }

CAccessor4FibBlockDescriptor CFibDescriptorsVec::Get(std::uint64_t index) {
  if (m_isV7) return CAccessor4FibBlockDescriptor(m_v7->GetRecordRO(index), true);
  return CAccessor4FibBlockDescriptor(m_legacy->GetRecordRO(index), false);
}

CAccessor4FibBlockDescriptorRW CFibDescriptorsVec::GetRW(std::uint64_t index) {
  if (m_isV7) return CAccessor4FibBlockDescriptorRW(m_v7->GetRecordRW(index), true, false);
  return CAccessor4FibBlockDescriptorRW(m_legacy->GetRecordRW(index), false, false);
}

std::uint64_t CFibDescriptorsVec::Append(const CAccessor4FibBlockDescriptor& descriptor) {
  if (m_isV7) return m_v7->PushBack(*descriptor.GetRecordV7());
  return m_legacy->PushBack(*descriptor.GetRecord());
}

// --- Patch descriptor accessors ---------------------------------------------

const SPatchBlockDescriptorV7* CAccessor4PatchBlockDescriptor::GetRecordV7() const {
  if (!m_isV7) ThrowInvalidPatchFormat();
  return static_cast<const SPatchBlockDescriptorV7*>(m_record.get());
}

crypto::CKeySetId CAccessor4PatchBlockDescriptor::GetKeySetId() const {
  return m_isV7 ? KeySetIdAt<SPatchBlockDescriptorV7, sizeof(SPatchBlockDescriptor)>(*GetRecordV7())
                : crypto::CKeySetId();
}

keyset_id_ptr_t CAccessor4PatchBlockDescriptor::GetKeySet() const {
  const crypto::CKeySetId id = GetKeySetId();
  return id.IsNull() ? nullptr : crypto::CKeySetId::MakeShared(id);
}

CAccessor4PatchBlockDescriptorRW::CAccessor4PatchBlockDescriptorRW(std::shared_ptr<SPatchBlockDescriptor> record,
                                                                   bool isV7, bool owns)
    : CAccessor4PatchBlockDescriptor(record, isV7), m_recordRW(std::move(record)), m_owns(owns) {}

std::shared_ptr<CAccessor4PatchBlockDescriptorRW> CAccessor4PatchBlockDescriptorRW::MakeOwned(bool isV7) {
  std::shared_ptr<SPatchBlockDescriptor> record;
  if (isV7)
    record = std::make_shared<SPatchBlockDescriptorV7>();
  else
    record = std::make_shared<SPatchBlockDescriptor>();
  auto accessor = std::make_shared<CAccessor4PatchBlockDescriptorRW>(record, isV7, true);
  std::memset(static_cast<void*>(record.get()), 0, accessor->GetRecordSize());
  return accessor;
}

SPatchBlockDescriptorV7* CAccessor4PatchBlockDescriptorRW::GetRecordV7() const {
  if (!m_isV7) ThrowInvalidPatchFormat();
  return static_cast<SPatchBlockDescriptorV7*>(m_recordRW.get());
}

void CAccessor4PatchBlockDescriptorRW::CopyFrom(const CAccessor4PatchBlockDescriptor& source) {
  if (m_isV7) {
    std::memcpy(static_cast<void*>(GetRecordV7()), source.GetRecordV7(), sizeof(SPatchBlockDescriptorV7));
    return;
  }
  std::memcpy(static_cast<void*>(m_recordRW.get()), source.GetRecord(), sizeof(SPatchBlockDescriptor));
}

void CAccessor4PatchBlockDescriptorRW::FillSparse(std::uint64_t fibBlockId, std::uint32_t size,
                                                  const SDigestBytes& digest) {
  m_recordRW->InitSparse(fibBlockId, size, digest);
}

void CAccessor4PatchBlockDescriptorRW::FillReserved(std::uint64_t fibBlockId) { m_recordRW->InitReserved(fibBlockId); }

void CAccessor4PatchBlockDescriptorRW::FillStored(std::uint64_t fibBlockId, std::uint32_t size,
                                                  const SDigestBytes& digest, std::uint64_t storageBlockId,
                                                  const keyset_id_ptr_t& keySet) {
  if (m_isV7)
    GetRecordV7()->InitStored(fibBlockId, size, digest, storageBlockId, keySet);
  else
    m_recordRW->InitStored(fibBlockId, size, digest, storageBlockId);
}

void CAccessor4PatchBlockDescriptorRW::SetStored(std::uint64_t storageBlockId) {
  m_recordRW->SetStored(storageBlockId);
}

// --- Patch descriptor vector ------------------------------------------------

CPatchDescriptorsVec::CPatchDescriptorsVec(const std::shared_ptr<IMetaVecHdr>& header,
                                           const std::shared_ptr<CPagesAllocator>& allocator,
                                           shared::stg_version_t formatVersion)
    : m_isV7(IsV7DescriptorVersion(formatVersion)) {
  if (m_isV7)
    m_v7 = CreateMetaVec<SPatchBlockDescriptorV7>(header, allocator, formatVersion);
  else
    m_legacy = CreateMetaVec<SPatchBlockDescriptor>(header, allocator, formatVersion);
}

std::uint64_t CPatchDescriptorsVec::CreateRoot(CPagesAllocator& allocator, shared::stg_version_t formatVersion) {
  return IsV7DescriptorVersion(formatVersion) ? AllocMetaVecRoot<SPatchBlockDescriptorV7>(allocator, formatVersion)
                                              : AllocMetaVecRoot<SPatchBlockDescriptor>(allocator, formatVersion);
}

void CPatchDescriptorsVec::FreeAll(std::uint64_t rootPageId, CPagesAllocator& allocator,
                                   shared::stg_version_t formatVersion) {
  if (IsV7DescriptorVersion(formatVersion))
    FreeMetaVec<SPatchBlockDescriptorV7>(rootPageId, allocator, formatVersion);
  else
    FreeMetaVec<SPatchBlockDescriptor>(rootPageId, allocator, formatVersion);
}

void CPatchDescriptorsVec::Clear() { m_isV7 ? m_v7->Clear() : m_legacy->Clear(); }

void CPatchDescriptorsVec::Erase(std::uint64_t index) { m_isV7 ? m_v7->Erase(index) : m_legacy->Erase(index); }

std::uint64_t CPatchDescriptorsVec::GetCount() { return m_isV7 ? m_v7->GetSize() : m_legacy->GetSize(); }

CAccessor4PatchBlockDescriptor CPatchDescriptorsVec::Get(std::uint64_t index) {
  if (m_isV7) return CAccessor4PatchBlockDescriptor(m_v7->GetRecordRO(index), true);
  return CAccessor4PatchBlockDescriptor(m_legacy->GetRecordRO(index), false);
}

CAccessor4PatchBlockDescriptorRW CPatchDescriptorsVec::GetRW(std::uint64_t index) {
  if (m_isV7) return CAccessor4PatchBlockDescriptorRW(m_v7->GetRecordRW(index), true, false);
  return CAccessor4PatchBlockDescriptorRW(m_legacy->GetRecordRW(index), false, false);
}

std::uint64_t CPatchDescriptorsVec::Append(const CAccessor4PatchBlockDescriptor& descriptor) {
  if (m_isV7) return m_v7->PushBack(*descriptor.GetRecordV7());
  return m_legacy->PushBack(*descriptor.GetRecord());
}

std::uint64_t CPatchDescriptorsVec::LowerBound(std::uint64_t fibBlockId) {
  const std::uint64_t count = GetCount();
  if (count == 0) return ~std::uint64_t{0};
  if (Get(0).GetRecord()->fibBlockId >= fibBlockId) return 0;
  // Record 0 is below the key, so lo never passes below 1 and hi never wraps.
  std::uint64_t lo = 0;
  std::uint64_t hi = count - 1;
  while (lo <= hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint64_t id = Get(mid).GetRecord()->fibBlockId;
    if (id < fibBlockId)
      lo = mid + 1;
    else if (id == fibBlockId)
      return mid;
    else
      hi = mid - 1;
  }
  return lo;
}

void CPatchDescriptorsVec::EnumArchBlocks(std::uint32_t flags, std::uint64_t fibBlockId, std::uint64_t limit,
                                          std::list<std::uint64_t>& fibBlockIds) {
  const std::uint64_t first = LowerBound(fibBlockId);
  if (first == ~std::uint64_t{0}) return;
  const bool archivedWanted = (flags & 1) != 0;
  const bool othersWanted = (flags & 2) != 0;
  const std::uint64_t count = GetCount();
  for (std::uint64_t i = first; i < count && (limit == ~std::uint64_t{0} || fibBlockIds.size() < limit); ++i) {
    const CAccessor4PatchBlockDescriptor block = Get(i);
    const SPatchBlockDescriptor& record = *block.GetRecord();
    if (record.location.IsSparse()) continue;
    const bool archived = record.location.IsArchived();
    if ((archivedWanted && (archived || othersWanted)) || (!archivedWanted && othersWanted && !archived))
      fibBlockIds.push_back(std::uint64_t{record.fibBlockId});
  }
}

void CPatchDescriptorsVec::ReserveStoredBlocks(IDataBlockStatsSource& stats) {
  const std::uint64_t count = GetCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!Get(i).GetRecord()->location.IsStored()) continue;
    const CAccessor4PatchBlockDescriptorRW block = GetRW(i);
    const SDataBlockStats blockStats = stats.GetDataBlockStats(block.GetRecord()->locationData);
    block.GetRecord()->SetReserved(blockStats.compressedSize);
  }
}

void CPatchDescriptorsVec::SetArchived(std::uint64_t ordinal, std::uint32_t archiveRef) {
  const CAccessor4PatchBlockDescriptorRW block = GetRW(ordinal);
  if (!block.GetRecord()->location.IsSparse()) block.GetRecord()->SetArchived(archiveRef);
}

void CPatchDescriptorsVec::RehydrateBlock(const SPatchBlockRef& block, const SDigestBytes& digest,
                                          const keyset_id_ptr_t& keySet, std::uint64_t storageBlockId) {
  CAccessor4PatchBlockDescriptorRW record;
  try {
    record = GetRW(block.ordinal);
    if (!SameDigest(digest, record.GetRecord()->digest))
      throw exc::runtime_exc_t("Digests of patch block and rehydrated block are different");
    const crypto::CKeySetId& wanted = crypto::CKeySetId::GetOrNull(keySet);
    if (!record.GetKeySetId().Equals(wanted)) record.GetRecordV7()->SetKeySetId(keySet);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to update references of increment/patch block '%1' to storage block '%2'",
                          block.ordinal, storageBlockId, e);
  }
  record.SetStored(storageBlockId);
}

std::uint8_t CPatchDescriptorsVec::GetBlockLocation(const SPatchBlockRef& block, std::uint64_t& storageBlockId) {
  CAccessor4PatchBlockDescriptor record;
  try {
    record = Get(block.ordinal);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "Failed to get storage block number for increment/patch block ( ordinal number '%1', fib block id '%2')",
        block.ordinal, block.fibBlockId, e);
  }
  return record.GetRecord()->GetLocation(storageBlockId);
}

bool CPatchDescriptorsVec::ReadBlocksMeta(IStgBlockDescriptorSource& descriptors, std::uint64_t maxEntries,
                                          std::uint64_t& position, std::vector<SItemBlockMeta>& entries) {
  entries.clear();
  const std::uint64_t count = GetCount();
  if (position >= count) return false;
  while (position < count) {
    if (entries.size() >= maxEntries) return true;
    const CAccessor4PatchBlockDescriptor block = Get(position);
    const SPatchBlockDescriptor& record = *block.GetRecord();
    if (!record.location.IsSparse()) {
      SItemBlockMeta entry;
      entry.fibBlockId = record.fibBlockId;
      entry.ordinal = position;
      std::memcpy(entry.digest, record.digest, sizeof(entry.digest));
      entry.keySetId = block.GetKeySetId();
      entry.archived = record.location.IsArchived() ? 1 : 0;
      if (record.location.IsArchived()) {
        entry.dataSize = record.size;
        entry.secondSize = record.GetArchId();
      } else if (record.location.IsStored()) {
        const SStgBlockDescriptor stored = descriptors.GetStgBlockDescriptor(record.locationData);
        if (stored.format != SStgBlockDescriptor::kCurrentFormat)
          throw exc::runtime_exc_t("PATCH: unsupported legacy data block format: [%1]",
                                   util::to_str(static_cast<std::uint32_t>(stored.format)));
        entry.dataSize = stored.sourceSize;
        entry.secondSize = stored.compressedSize;
      } else {
        throw exc::runtime_exc_t("PATCH: unexpected block location type: [%1]",
                                 util::to_str(static_cast<std::uint32_t>(record.location.type)));
      }
      entries.push_back(std::move(entry));
    }
    ++position;
  }
  return !entries.empty();
}

}  // namespace stglib::tstg
