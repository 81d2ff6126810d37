// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_data_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"

namespace stglib::tstg {
class CBankHdrPage;
class CBankRawBuf;
class IStgReader;
}  // namespace stglib::tstg

namespace stglib::tstg::bankcache {

class CBankCache;
struct SBankCacheEntry;

// The page accessor of every bank the bank factory makes (read-only views
// apart). Only the bank's header page is kept here for good; the bank's
// buffer and pages live in its bank cache record and may be evicted while
// the bank is clean. A page wanted while the record is empty is read again
// from the storage file, from the first of the bank's disk copies whose CRC
// is the declared one. No lock: the banks pool and the metastore serialise
// use.
class CBankCacheDataAccessor : public IBankDataAccessor {
 public:
  // buffer: the bank when it is in memory (new, or read while its slot was
  // verified), else null; stored: the bank has a copy at offset with that CRC.
  CBankCacheDataAccessor(std::shared_ptr<IStgReader> reader, const std::shared_ptr<CBankSerializationBuf>& buffer,
                         std::uint64_t offset, bool stored, std::uint32_t crc, shared::stg_version_t formatVersion,
                         std::shared_ptr<CBankCache> cache, std::uint64_t recordId);

  const SBankHeader* GetHdrPage() override;
  void GetHdrPageLocation(std::uint64_t& offset, std::uint64_t& size) override;
  // The view shares the cache entry's pages: the bank stays cached while it is held.
  page_ro_ptr_t GetPage(std::int32_t pageIndex) override;
  void GetPageLocation(std::int32_t pageIndex, std::uint64_t& offset, std::uint64_t& size) override;
  // The cached buffer itself, with the current header copied in.
  std::shared_ptr<CBankSerializationBuf> GetSerializationBuf() override;
  std::uint64_t GetSerializationSize() override { return m_bankSize; }
  SBankHeader* GetHdrPageRW() override;
  page_rw_ptr_t GetPageRW(std::int32_t pageIndex) override;
  void UpdateDiskLocations(const std::shared_ptr<CBankDiskLocations>& locations, std::uint32_t crc) override;

  // Reads the bank from the storage file; the cache is not touched.
  std::shared_ptr<CBankSerializationBuf> Reload();
  // For a storage that is only read: an unencrypted bank is read only up to its last page in use
  // when that passes the bank's CRC (ReloadInPart), an encrypted one is kept and decrypted only up
  // to its last page in use (the rest only passes the CRC), else whole.
  void ReadInPart() { m_inPart = true; }

  std::uint64_t GetRecordId() const { return m_recordId; }
  const std::vector<std::uint64_t>& GetDiskOffsets() const { return m_diskOffsets; }
  std::uint32_t GetDeclaredCrc() const { return m_declaredCrc; }
  bool IsStored() const { return m_stored != 0; }

 private:
  std::shared_ptr<SBankCacheEntry> GetCachedEntry();
  void EnsureHeaderPage();
  std::shared_ptr<CBankSerializationBuf> ReloadInPart(std::uint64_t offset);
  // `block` holds the bank's first part as ReloadInPart read it, `header` its header page.
  std::shared_ptr<CBankSerializationBuf> ReloadEncryptedInPart(std::uint64_t offset,
                                                               const std::shared_ptr<CBankRawBuf>& block,
                                                               const SBankHeader& header);

  std::shared_ptr<IStgReader> m_reader;
  std::shared_ptr<CBankHdrPage> m_hdrPage;
  std::shared_ptr<CBankCache> m_cache;
  std::uint64_t m_recordId;
  std::uint64_t m_bankSize;
  std::uint8_t m_stored = 0;
  std::vector<std::uint64_t> m_diskOffsets;
  std::uint32_t m_declaredCrc = 0;
  shared::stg_version_t m_formatVersion;
  bool m_inPart = false;
};

}  // namespace stglib::tstg::bankcache
