// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StgLib/stglib/synthesized/storage/external_file_link.h"

namespace io {
class io_dev_t;
class binary_stream_tt;
}  // namespace io

namespace stglib::shared {
class IStgFile;
}

namespace stglib::tstg {
class CDumpIndent;
}

namespace stglib::synthesized::storage {

class CRealDataCursor;
class CSyntheticDataCursor;
class CSyntheticDataRandAccessCursor;

// The metadata stream: the real data meta, then the synthetic data meta.
//   real data meta       u32 0x02468ACE, u64 N, N x SRealDataRecord by virtual offset, u32 0xECA86420
//   synthetic data meta  u32 0x13579BD0, u32 L, L external file records (SExternalFileLink),
//                        u64 P, P x SSyntheticPageRecord in append order, u32 0x0DB97531
// Nothing follows; readers stop at the last tail cookie.
inline constexpr std::uint32_t kRealDataStartCookie = 0x02468ACE;
inline constexpr std::uint32_t kRealDataTailCookie = 0xECA86420;
inline constexpr std::uint32_t kSyntheticDataStartCookie = 0x13579BD0;
inline constexpr std::uint32_t kSyntheticDataTailCookie = 0x0DB97531;

// Both records have no padding in their natural layout, so they are read and written whole.
// Virtual range [virtualOffset, virtualOffset + dataSize) stored at fileOffset of this file.
struct SRealDataRecord {
  std::uint64_t virtualOffset;
  std::uint64_t dataSize;
  std::uint64_t fileOffset;
};

// A synthetic data page of this file and the virtual range its entries lie in.
struct SSyntheticPageRecord {
  std::uint64_t fileOffset;
  std::uint32_t entriesCount;
  std::uint32_t crc;  // CRC-32 of the whole page
  std::uint64_t startVirtualOffset;
  std::uint64_t endVirtualOffset;
};
static_assert(sizeof(SRealDataRecord) == 24 && offsetof(SRealDataRecord, fileOffset) == 16);
static_assert(sizeof(SSyntheticPageRecord) == 32 && offsetof(SSyntheticPageRecord, crc) == 12 &&
              offsetof(SSyntheticPageRecord, startVirtualOffset) == 16);

// Areas of the virtual storage whose bytes lie in the synthesized storage file itself. Records
// are unique by virtual offset and only ever added. Area queries take the first record, in
// ascending virtual offset, that contains the offset.
class CRealDataMeta : public std::enable_shared_from_this<CRealDataMeta> {
 public:
  using records_t = std::map<std::uint64_t, SRealDataRecord>;

  // A record with the same virtual offset as an existing one leaves the set unchanged.
  void AddRecord(std::uint64_t virtualOffset, std::uint64_t fileOffset, std::uint64_t dataSize);
  bool HasArea(std::uint64_t offset, std::uint64_t size) const;
  SRealDataRecord FindArea(std::uint64_t offset, std::uint64_t size) const;
  static void CheckArea(const SRealDataRecord& record, std::uint64_t offset, std::uint64_t size);
  // Keeps this object alive.
  std::shared_ptr<CRealDataCursor> CreateCursor() const;
  std::uint64_t GetTotalDataSize() const;
  const records_t& GetRecords() const { return m_records; }

  void Serialize(io::binary_stream_tt& stream) const;
  void Unserialize(io::binary_stream_tt& stream);
  void Dump(const tstg::CDumpIndent& level, std::ostream& out) const;

 private:
  const SRealDataRecord* FindContaining(std::uint64_t offset) const;

  records_t m_records;
};

// The external files synthetic data refers to (a link's id is its position) and the records
// of the synthetic data pages.
class CSyntheticDataMeta : public std::enable_shared_from_this<CSyntheticDataMeta> {
 public:
  // The id of the link with exactly this path, or of a new link.
  std::uint32_t GetExternalFileId(const std::string& path);
  std::string GetExternalFilePath(std::uint32_t id) const;
  std::uint32_t GetExternalFilesCount() const;
  void AppendPage(std::uint64_t fileOffset, std::uint64_t entriesCount, std::uint64_t startVirtualOffset,
                  std::uint64_t endVirtualOffset, std::uint32_t crc);
  const std::vector<SSyntheticPageRecord>& GetPages() const { return m_pages; }
  const std::vector<SExternalFileLink>& GetLinks() const { return m_links; }

  // Both keep this object alive and read pages from the file.
  std::shared_ptr<CSyntheticDataCursor> CreateCursor(std::shared_ptr<shared::IStgFile> file) const;
  std::shared_ptr<CSyntheticDataRandAccessCursor> CreateRandAccessCursor(std::shared_ptr<shared::IStgFile> file) const;

  void Serialize(io::binary_stream_tt& stream) const;
  void Unserialize(io::binary_stream_tt& stream);
  void Dump(const tstg::CDumpIndent& level, std::ostream& out) const;

 private:
  std::vector<SExternalFileLink> m_links;
  std::vector<SSyntheticPageRecord> m_pages;
};

// Where every byte of the virtual storage comes from.
class CRuntimeMetadata {
 public:
  CRuntimeMetadata();
  void Store(const std::shared_ptr<io::io_dev_t>& device) const;
  void Load(const std::shared_ptr<io::io_dev_t>& device);
  const std::shared_ptr<CRealDataMeta>& GetRealDataMeta() const { return m_real; }
  const std::shared_ptr<CSyntheticDataMeta>& GetSyntheticDataMeta() const { return m_synthetic; }
  void Dump(const tstg::CDumpIndent& level, std::ostream& out) const;

 private:
  std::shared_ptr<CRealDataMeta> m_real;
  std::shared_ptr<CSyntheticDataMeta> m_synthetic;
};

}  // namespace stglib::synthesized::storage
