// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace io::stg {
class IStgExtent;
}

namespace stglib {
struct SStgOpenOptions;
}

namespace stglib::shared {
class IStgFile;
}

namespace stglib::synthesized {
class IAsyncMultipartTask;
}

namespace stglib::synthesized::storage {

class CMetaHeader;
class CRuntimeMetadata;
class IAreaCursor;
class CSyntheticDataCursor;
class CSyntheticDataMeta;

// The storage files synthetic data refers to; a file's index is its external file id.
class CExternalFilesReader {
 public:
  explicit CExternalFilesReader(std::vector<std::shared_ptr<io::stg::IStgExtent>> files) : m_files(std::move(files)) {}
  std::shared_ptr<io::stg::IStgExtent> GetFile(std::uint32_t id) const;
  std::uint64_t GetFilesCount() const { return m_files.size(); }
  void Read(std::uint32_t id, std::uint64_t offset, void* buffer, std::uint64_t size) const;
  void ReadAsync(std::uint32_t id, std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<IAsyncMultipartTask>& task) const;

 private:
  std::vector<std::shared_ptr<io::stg::IStgExtent>> m_files;
};

// Opens every storage file linked in the metadata for raw reading, in id order, through the
// factory registered for its path (asynchronously when the options ask for AsyncUnbuffered).
std::shared_ptr<CExternalFilesReader> OpenLinkedExternalFiles(const CSyntheticDataMeta& meta,
                                                              const SStgOpenOptions& options);
// One linked storage file by the text form of its storage path.
std::shared_ptr<io::stg::IStgExtent> OpenExternalFile(const std::string& pathText, const SStgOpenOptions& options);

// The storage file of an extent: the extent itself, or the file a throttling file wraps.
std::shared_ptr<shared::IStgFile> GetExtentFile(const std::shared_ptr<io::stg::IStgExtent>& extent);

// Reads the virtual storage sequentially from a start offset: real data from the storage file,
// linked data from the external files, zeros where neither lies. Where real data and a linked
// range cover the same offset the real data is read. Parts go straight into the caller's
// buffer. One sequential stream, one thread at a time.
class CDataReader {
 public:
  CDataReader(std::shared_ptr<shared::IStgFile> file, std::shared_ptr<CExternalFilesReader> externalFiles,
              std::shared_ptr<IAreaCursor> realCursor, std::shared_ptr<CSyntheticDataCursor> syntheticCursor,
              std::uint64_t startOffset, std::uint64_t virtualSize);
  void Read(void* buffer, std::uint64_t size);
  // Issues every part into the task (AddPart before each) and moves on at once; the bytes
  // arrive as the parts complete. The caller commits the task.
  void ReadAsync(void* buffer, std::uint64_t size, const std::shared_ptr<IAsyncMultipartTask>& task);
  std::uint64_t GetPosition() const { return m_position; }

 private:
  void ReadParts(std::uint8_t* buffer, std::uint64_t size, const std::shared_ptr<IAsyncMultipartTask>& task);

  std::shared_ptr<shared::IStgFile> m_file;
  std::shared_ptr<CExternalFilesReader> m_externalFiles;
  std::shared_ptr<IAreaCursor> m_real;
  std::shared_ptr<CSyntheticDataCursor> m_synthetic;
  std::uint64_t m_position;
  std::uint64_t m_virtualSize;
};

// A whole synthesized storage as one stream from a start offset.
class CConsolidatedStgReader {
 public:
  // A start offset beyond the virtual size is refused.
  CConsolidatedStgReader(std::shared_ptr<CMetaHeader> header, std::shared_ptr<CRuntimeMetadata> metadata,
                         std::shared_ptr<CDataReader> dataReader, std::string name, std::uint64_t startOffset);
  void Read(void* buffer, std::uint64_t size);
  void ReadAsync(void* buffer, std::uint64_t size, const std::shared_ptr<IAsyncMultipartTask>& task);
  // The virtual size less the start offset.
  std::uint64_t GetDataSize() const;
  std::string GetName() const { return m_name + "(consolidated synthesized storage)"; }

 private:
  std::shared_ptr<CMetaHeader> m_header;
  std::shared_ptr<CRuntimeMetadata> m_metadata;
  std::shared_ptr<CDataReader> m_dataReader;
  std::string m_name;
  std::uint64_t m_startOffset;
};

// The consolidated reader of a loaded synthesized storage file from the start offset, reading
// linked data from the given external files.
std::shared_ptr<CConsolidatedStgReader> BuildConsolidatedReader(const std::shared_ptr<shared::IStgFile>& file,
                                                                std::shared_ptr<CMetaHeader> header,
                                                                std::shared_ptr<CRuntimeMetadata> metadata,
                                                                std::shared_ptr<CExternalFilesReader> externalFiles,
                                                                std::uint64_t startOffset);
// Loads the header and the metadata of a synthesized storage file, then builds its reader over
// external files already open.
std::shared_ptr<CConsolidatedStgReader> CreateConsolidatedReader(const std::shared_ptr<shared::IStgFile>& file,
                                                                 std::shared_ptr<CExternalFilesReader> externalFiles,
                                                                 std::uint64_t startOffset);

}  // namespace stglib::synthesized::storage
