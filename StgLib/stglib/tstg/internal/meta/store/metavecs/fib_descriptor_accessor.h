// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "core/crypto/keyset_id.h"

// Handles on one FIB block descriptor in either record form: the legacy
// 30-byte SFibBlockDescriptor or the V7 46-byte SFibBlockDescriptorV7 (the
// legacy bytes, then the 16-byte key-set id at offset 30). A handle shares
// ownership of the memory its record lies in: a page view for a record
// inside a metadata page, or a record of its own.
namespace stglib::tstg {

class CAccessor4FibBlockDescriptor {
 public:
  static constexpr std::uint64_t kLegacySize = sizeof(SFibBlockDescriptor);
  static constexpr std::uint64_t kV7Size = sizeof(SFibBlockDescriptorV7);

  CAccessor4FibBlockDescriptor() = default;
  CAccessor4FibBlockDescriptor(std::shared_ptr<const SFibBlockDescriptor> record, bool isV7)
      : m_record(std::move(record)), m_isV7(isV7) {}

  bool IsEmpty() const { return m_record == nullptr; }
  bool IsV7() const { return m_isV7; }
  std::uint64_t GetRecordSize() const { return m_isV7 ? kV7Size : kLegacySize; }
  const SFibBlockDescriptor* GetRecord() const { return m_record.get(); }
  // "Unable to get access to the FIB descriptor (v7): mismatched format." for a legacy record.
  const SFibBlockDescriptorV7* GetRecordV7() const;
  std::vector<std::uint8_t> GetDigest() const { return m_record->GetDigest(); }
  // The null id for a legacy record.
  crypto::CKeySetId GetKeySetId() const;
  // A V7 record's non-null id; empty otherwise.
  keyset_id_ptr_t GetKeySet() const;

 protected:
  std::shared_ptr<const SFibBlockDescriptor> m_record;
  bool m_isV7 = false;
};

class CAccessor4FibBlockDescriptorRW : public CAccessor4FibBlockDescriptor {
 public:
  CAccessor4FibBlockDescriptorRW() = default;
  CAccessor4FibBlockDescriptorRW(std::shared_ptr<SFibBlockDescriptor> record, bool isV7, bool owns);

  // A zeroed record of its own (location type 0; V7: the null key-set id).
  static std::shared_ptr<CAccessor4FibBlockDescriptorRW> MakeOwned(bool isV7);

  bool IsOwned() const { return m_owns; }
  SFibBlockDescriptor* GetRecord() const { return m_recordRW.get(); }
  SFibBlockDescriptorV7* GetRecordV7() const;
  const CAccessor4FibBlockDescriptor& GetView() const { return *this; }

  // A V7 target takes all 46 bytes of a V7 source and refuses a legacy one;
  // a legacy target takes the first 30 bytes of either.
  void CopyFrom(const CAccessor4FibBlockDescriptor& source);
  void Clear();
  // Each fill zeroes the record first; the key set is written in the V7 form only.
  void FillSparseMarked(std::uint32_t size, const SDigestBytes& digest);
  void FillSparse(std::uint32_t size, const SDigestBytes& digest);
  void FillArchived(std::uint32_t size, std::uint64_t archiveRef, const SDigestBytes& digest,
                    const keyset_id_ptr_t& keySet = nullptr);
  void FillStored(std::uint32_t size, const SDigestBytes& digest, std::uint64_t storageBlockId,
                  const keyset_id_ptr_t& keySet = nullptr);
  void FillBlockInBlob(std::uint32_t size, std::uint64_t value, std::uint64_t blobId, std::uint64_t offset,
                       const SDigestBytes& digest, const keyset_id_ptr_t& keySet = nullptr);
  void FillType5(std::uint32_t size, std::uint32_t value, const SDigestBytes& digest,
                 const keyset_id_ptr_t& keySet = nullptr);
  // An archived block brought back as storage block storageBlockId: checks
  // the digest, takes the key set (V7 only) and becomes a stored block.
  void Rehydrate(const SDigestBytes& digest, const keyset_id_ptr_t& keySet, std::uint64_t storageBlockId);

 private:
  std::shared_ptr<SFibBlockDescriptor> m_recordRW;
  bool m_owns = false;
};

using fib_descriptor_copy_t = std::shared_ptr<CAccessor4FibBlockDescriptorRW>;

}  // namespace stglib::tstg
