// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_accessor.h"

#include <cstring>

#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {

[[noreturn]] void ThrowMismatchedFormat() {
  throw exc::runtime_exc_t("Unable to get access to the FIB descriptor (v7): mismatched format.");
}

crypto::CKeySetId KeySetIdOf(const SFibBlockDescriptorV7& record) {
  crypto::CKeySetId::raw_t raw;
  std::memcpy(raw.data(), record.keySetId, raw.size());
  return crypto::CKeySetId(raw);
}

}  // namespace

const SFibBlockDescriptorV7* CAccessor4FibBlockDescriptor::GetRecordV7() const {
  if (!m_isV7) ThrowMismatchedFormat();
  return static_cast<const SFibBlockDescriptorV7*>(m_record.get());
}

crypto::CKeySetId CAccessor4FibBlockDescriptor::GetKeySetId() const {
  return m_isV7 ? KeySetIdOf(*GetRecordV7()) : crypto::CKeySetId();
}

keyset_id_ptr_t CAccessor4FibBlockDescriptor::GetKeySet() const {
  const crypto::CKeySetId id = GetKeySetId();
  return id.IsNull() ? nullptr : crypto::CKeySetId::MakeShared(id);
}

CAccessor4FibBlockDescriptorRW::CAccessor4FibBlockDescriptorRW(std::shared_ptr<SFibBlockDescriptor> record, bool isV7,
                                                               bool owns)
    : CAccessor4FibBlockDescriptor(record, isV7), m_recordRW(std::move(record)), m_owns(owns) {}

fib_descriptor_copy_t CAccessor4FibBlockDescriptorRW::MakeOwned(bool isV7) {
  std::shared_ptr<SFibBlockDescriptor> record;
  if (isV7)
    record = std::make_shared<SFibBlockDescriptorV7>();
  else
    record = std::make_shared<SFibBlockDescriptor>();
  auto accessor = std::make_shared<CAccessor4FibBlockDescriptorRW>(std::move(record), isV7, true);
  accessor->Clear();
  return accessor;
}

SFibBlockDescriptorV7* CAccessor4FibBlockDescriptorRW::GetRecordV7() const {
  if (!m_isV7) ThrowMismatchedFormat();
  return static_cast<SFibBlockDescriptorV7*>(m_recordRW.get());
}

void CAccessor4FibBlockDescriptorRW::CopyFrom(const CAccessor4FibBlockDescriptor& source) {
  if (m_isV7) {
    std::memcpy(static_cast<void*>(GetRecordV7()), source.GetRecordV7(), kV7Size);
    return;
  }
  std::memcpy(static_cast<void*>(m_recordRW.get()), source.GetRecord(), kLegacySize);
}

void CAccessor4FibBlockDescriptorRW::Clear() { std::memset(static_cast<void*>(m_recordRW.get()), 0, GetRecordSize()); }

void CAccessor4FibBlockDescriptorRW::FillSparseMarked(std::uint32_t size, const SDigestBytes& digest) {
  const auto md5 = digest.ToMd5();
  Clear();
  m_recordRW->InitSparse(size, md5);
}

void CAccessor4FibBlockDescriptorRW::FillSparse(std::uint32_t size, const SDigestBytes& digest) {
  const auto md5 = digest.ToMd5();
  Clear();
  m_recordRW->InitSparseNoMark(size, md5);
}

void CAccessor4FibBlockDescriptorRW::FillArchived(std::uint32_t size, std::uint64_t archiveRef,
                                                  const SDigestBytes& digest, const keyset_id_ptr_t& keySet) {
  // Refused values leave the record as it was: the checks come before the zeroing.
  const auto md5 = digest.ToMd5();
  SFibBlockDescriptorV7 record{};
  if (m_isV7)
    record.InitArchived(size, archiveRef, md5, keySet);
  else
    record.SFibBlockDescriptor::InitArchived(size, archiveRef, md5);
  std::memcpy(static_cast<void*>(m_recordRW.get()), &record, GetRecordSize());
}

void CAccessor4FibBlockDescriptorRW::FillStored(std::uint32_t size, const SDigestBytes& digest,
                                                std::uint64_t storageBlockId, const keyset_id_ptr_t& keySet) {
  const auto md5 = digest.ToMd5();
  Clear();
  if (m_isV7)
    GetRecordV7()->InitStored(size, md5, storageBlockId, keySet);
  else
    m_recordRW->InitStored(size, md5, storageBlockId);
}

void CAccessor4FibBlockDescriptorRW::FillBlockInBlob(std::uint32_t size, std::uint64_t value, std::uint64_t blobId,
                                                     std::uint64_t offset, const SDigestBytes& digest,
                                                     const keyset_id_ptr_t& keySet) {
  const auto md5 = digest.ToMd5();
  SFibBlockDescriptorV7 record{};
  if (m_isV7)
    record.InitBlockInBlob(size, value, blobId, offset, md5, keySet);
  else
    record.SFibBlockDescriptor::InitBlockInBlob(size, value, blobId, offset, md5);
  std::memcpy(static_cast<void*>(m_recordRW.get()), &record, GetRecordSize());
}

void CAccessor4FibBlockDescriptorRW::FillType5(std::uint32_t size, std::uint32_t value, const SDigestBytes& digest,
                                               const keyset_id_ptr_t& keySet) {
  const auto md5 = digest.ToMd5();
  Clear();
  if (m_isV7)
    GetRecordV7()->InitBlockInBlobReserved(size, value, md5, keySet);
  else
    m_recordRW->InitBlockInBlobReserved(size, value, md5);
}

void CAccessor4FibBlockDescriptorRW::Rehydrate(const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                                               std::uint64_t storageBlockId) {
  if (digest.size != sizeof(m_recordRW->digest) || std::memcmp(digest.data, m_recordRW->digest, digest.size) != 0)
    throw exc::runtime_exc_t("FIB and rehydrated blocks have different digests.");
  if (!crypto::CKeySetId::IsNullPtr(keySet) || !GetKeySetId().IsNull()) {
    if (!m_isV7) throw exc::runtime_exc_t("Specified block is encrypted and storage is not V7 compatible.");
    if (!crypto::CKeySetId::EqualsShared(GetKeySetId(), keySet)) GetRecordV7()->SetKeySetId(keySet);
  }
  m_recordRW->SetStored(storageBlockId);
}

}  // namespace stglib::tstg
