// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

namespace io::stg {
class IStgDataSource;
}

namespace stglib {
struct SStgOpenOptions;
}

namespace stglib::shared {
class IStgFile;
}

namespace stglib::tstg {
class CDumpIndent;
}

namespace stglib::synthesized::storage {

class CMetaHeader;
class CRuntimeMetadata;
class CSyntheticDataWriter;
class CExternalFilesReader;
class CSyntheticDataRandAccessCursor;
class CConsolidatedStgReader;

// An open synthesized storage: a virtual byte range whose areas are real data in this file or
// linked ranges of other storage files. Writes go to the file at once; the metadata that makes
// them reachable reaches the file at the next Flush. No lock: one thread at a time.
class CSynthesizedStg {
 public:
  // The data file and the metadata file are the same storage file for every caller so far.
  static std::shared_ptr<CSynthesizedStg> Format(std::shared_ptr<shared::IStgFile> dataFile,
                                                 std::shared_ptr<shared::IStgFile> metaFile);
  static std::shared_ptr<CSynthesizedStg> Load(std::shared_ptr<shared::IStgFile> dataFile,
                                               std::shared_ptr<shared::IStgFile> metaFile);
  // Reads the virtual storage as one stream from the start offset, linked files opened with the
  // options. Builds no storage object.
  static std::shared_ptr<CConsolidatedStgReader> LoadConsolidated(const std::shared_ptr<shared::IStgFile>& file,
                                                                  const SStgOpenOptions& options,
                                                                  std::uint64_t startOffset);
  // Opens every linked storage file for raw reading with the options. Files linked after this
  // stay unreachable until the storage is loaded again.
  void AttachExternalFiles(const SStgOpenOptions& options);
  // The linked storage files, already open, by external file id.
  void AttachExternalFiles(std::shared_ptr<CExternalFilesReader> externalFiles);

  // Overwrites real data in place when a record holds the offset, else adds a new area at or
  // past the virtual size.
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size);
  // The same through the metadata file.
  void WriteMetaFile(std::uint64_t offset, const void* buffer, std::uint64_t size);
  void ReadRealData(std::uint64_t offset, void* buffer, std::uint64_t size);
  // Records [offset, offset + size) as the source's bytes from sourceOffset on.
  void WriteSynthetic(const std::shared_ptr<io::stg::IStgDataSource>& source, std::uint64_t sourceOffset,
                      std::uint64_t size, std::uint64_t offset);
  // Real data: an empty source, the offset moved to the bytes in this file, the size kept.
  // Linked data: the external file's source for the range, as that file rewrites it.
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size);
  // Data, then the metadata banks, then the header that points at them, each synced.
  void Flush();

  const std::shared_ptr<shared::IStgFile>& GetFile() const { return m_dataFile; }
  std::uint64_t GetVirtualSize() const;
  void DumpHeader(const tstg::CDumpIndent& level, std::ostream& out) const;
  const std::shared_ptr<CMetaHeader>& GetHeader() const { return m_header; }
  const std::shared_ptr<CRuntimeMetadata>& GetMetadata() const { return m_metadata; }

  CSynthesizedStg(std::shared_ptr<shared::IStgFile> dataFile, std::shared_ptr<shared::IStgFile> metaFile,
                  std::shared_ptr<CMetaHeader> header, std::shared_ptr<CRuntimeMetadata> metadata);

 private:
  void WriteTo(shared::IStgFile& file, std::uint64_t offset, const void* buffer, std::uint64_t size);

  std::shared_ptr<shared::IStgFile> m_dataFile;
  std::shared_ptr<shared::IStgFile> m_metaFile;
  std::shared_ptr<CMetaHeader> m_header;
  std::shared_ptr<CRuntimeMetadata> m_metadata;
  std::shared_ptr<CSyntheticDataWriter> m_writer;
  std::shared_ptr<CExternalFilesReader> m_externalFiles;
  std::shared_ptr<CSyntheticDataRandAccessCursor> m_cursor;
};

}  // namespace stglib::synthesized::storage
