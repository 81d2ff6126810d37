// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"

namespace io {
class CRepositoryThrottlingCtx;
}

namespace stglib {
struct SStgOpenOptions;
}

namespace stglib::synthesized {

namespace storage {
class CSynthesizedStg;
}

// The metadata partition of a storage of the current format inside a synthesized storage: every
// byte written becomes real data, space taken on first write. Offsets are virtual offsets.
class CSparseMetaPartition : public shared::IStgFile {
 public:
  CSparseMetaPartition(std::shared_ptr<storage::CSynthesizedStg> storage, std::string pathText);

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;
  std::uint64_t GetFileSize() override;
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override;
  void Flush() override;
  std::string GetPathText() override { return m_pathText; }
  stglib::CStgPath GetStgPath() override;
  // Only logs.
  void Truncate(std::uint64_t newSize) override;
  // The inner storage's version word at virtual offset 0.
  std::uint32_t GetStgVersion() override;
  bool IsMetaVerificationDisabled() override;
  bool AllowsFreeBlockReuse() override;
  bool IsWholeBankWriteRequired() override;
  bool IsBlockCloningAvailable() override;

 private:
  std::shared_ptr<storage::CSynthesizedStg> m_storage;
  std::string m_pathText;
};

// The data partition: real data like the metadata partition, duplicated extents recorded as
// linked ranges instead of copied, and zero writes only counted (gaps read as zeros).
class CLinkedDataPartition : public shared::IStgFile {
 public:
  explicit CLinkedDataPartition(std::shared_ptr<storage::CSynthesizedStg> storage);
  // Logs the zero bytes it skipped.
  ~CLinkedDataPartition() override;

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;
  std::uint64_t GetFileSize() override;
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override;
  void Flush() override;
  std::string GetPathText() override { return "synthesized storage"; }
  stglib::CStgPath GetStgPath() override;
  void Truncate(std::uint64_t newSize) override;
  std::uint32_t GetStgVersion() override;
  bool IsMetaVerificationDisabled() override;
  bool AllowsFreeBlockReuse() override;
  bool IsWholeBankWriteRequired() override;
  bool IsBlockCloningAvailable() override;
  void WriteZeroes(std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetSkippedZeroBytes() const { return m_skippedZeroBytes; }

 private:
  std::shared_ptr<storage::CSynthesizedStg> m_storage;
  std::uint64_t m_skippedZeroBytes = 0;
};

// The partition layer of a synthesized storage file: the sparse metadata partition and the
// throttled linked data partition over one synthesized storage object.
class CSynthesizedStgPartitionLayer : public shared::IStgPartitionLayer {
 public:
  CSynthesizedStgPartitionLayer(std::shared_ptr<storage::CSynthesizedStg> storage,
                                std::shared_ptr<shared::IStgFile> file,
                                std::shared_ptr<io::CRepositoryThrottlingCtx> throttling);
  ~CSynthesizedStgPartitionLayer() override;

  std::shared_ptr<shared::IStgFile> GetMetaPartition() override { return m_metaPartition; }
  std::shared_ptr<shared::CStgThrottlingFile> GetDataPartition() override { return m_dataPartition; }
  stglib::CStgPath GetStgPath() override;
  std::string GetPathText() override;
  std::ostream& Dump(const stglib::tstg::CDumpIndent& indent, std::ostream& stream) override;

 private:
  std::shared_ptr<storage::CSynthesizedStg> m_storage;
  std::shared_ptr<shared::IStgFile> m_file;
  std::shared_ptr<CSparseMetaPartition> m_metaPartition;
  std::shared_ptr<shared::CStgThrottlingFile> m_dataPartition;
};

// Formats a new synthesized storage in the file and lays the partitions over it.
std::shared_ptr<shared::IStgPartitionLayer> FormatPartitionLayer(
    const std::shared_ptr<shared::IStgFile>& file, const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling);

// Loads the existing synthesized storage in the file, opens the storage files it links with the
// options (for raw reading, asynchronously with AsyncUnbuffered) and lays the partitions over it.
std::shared_ptr<shared::IStgPartitionLayer> LoadPartitionLayer(
    const std::shared_ptr<shared::IStgFile>& file, const SStgOpenOptions& options,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling);

}  // namespace stglib::synthesized
