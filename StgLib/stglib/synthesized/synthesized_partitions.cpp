// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/synthesized_partitions.h"

#include <cstring>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/synthesized/storage/synthesized_stg.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"

namespace stglib::synthesized {

namespace {

void log_truncate() { logging::channels::stg().error("Truncate operation is not supported"); }

}  // namespace

// ---- metadata partition ----

CSparseMetaPartition::CSparseMetaPartition(std::shared_ptr<storage::CSynthesizedStg> storage, std::string pathText)
    : m_storage(std::move(storage)), m_pathText(std::move(pathText)) {}

void CSparseMetaPartition::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  m_storage->ReadRealData(offset, buffer, size);
}

void CSparseMetaPartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                     const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  Read(offset, buffer, size);
  task->OnCompleted();
}

std::shared_ptr<io::stg::IStgDataSource> CSparseMetaPartition::GetDataSource(std::uint64_t&, std::uint64_t&) {
  throw exc::CNotImplExc("CSparseMetaPartition", "GetDataSource");
}

std::uint64_t CSparseMetaPartition::GetFileSize() { return m_storage->GetVirtualSize(); }

void CSparseMetaPartition::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_storage->WriteMetaFile(offset, buffer, size);
}

void CSparseMetaPartition::DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&,
                                           std::uint64_t, std::uint64_t) {
  throw exc::runtime_exc_t("Sparse metadata partition does not support synthetic write operation.");
}

void CSparseMetaPartition::Flush() { m_storage->Flush(); }

stglib::CStgPath CSparseMetaPartition::GetStgPath() { return stglib::CStgPath(m_pathText); }

void CSparseMetaPartition::Truncate(std::uint64_t) { log_truncate(); }

std::uint32_t CSparseMetaPartition::GetStgVersion() {
  if (m_storage->GetVirtualSize() <= 3) throw tstg::CTStgNotInitExc();
  std::uint32_t version = 0;
  m_storage->ReadRealData(0, &version, sizeof(version));
  return version;
}

bool CSparseMetaPartition::IsMetaVerificationDisabled() { return m_storage->GetFile()->IsMetaVerificationDisabled(); }
bool CSparseMetaPartition::AllowsFreeBlockReuse() { return m_storage->GetFile()->AllowsFreeBlockReuse(); }
bool CSparseMetaPartition::IsWholeBankWriteRequired() { return m_storage->GetFile()->IsWholeBankWriteRequired(); }
bool CSparseMetaPartition::IsBlockCloningAvailable() { return m_storage->GetFile()->IsBlockCloningAvailable(); }

// ---- data partition ----

CLinkedDataPartition::CLinkedDataPartition(std::shared_ptr<storage::CSynthesizedStg> storage)
    : m_storage(std::move(storage)) {}

CLinkedDataPartition::~CLinkedDataPartition() {
  logging::channels::stg().info(
      util::str_format("CLinkedDataPartition: skipped [%1] bytes in zero writes.", m_skippedZeroBytes));
}

void CLinkedDataPartition::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  m_storage->ReadRealData(offset, buffer, size);
}

void CLinkedDataPartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                     const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  Read(offset, buffer, size);
  task->OnCompleted();
}

std::shared_ptr<io::stg::IStgDataSource> CLinkedDataPartition::GetDataSource(std::uint64_t& offset,
                                                                             std::uint64_t& size) {
  return m_storage->GetDataSource(offset, size);
}

std::uint64_t CLinkedDataPartition::GetFileSize() { return m_storage->GetVirtualSize(); }

void CLinkedDataPartition::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_storage->Write(offset, buffer, size);
}

void CLinkedDataPartition::DuplicateExtent(std::uint64_t targetOffset,
                                           const std::shared_ptr<io::stg::IStgDataSource>& source,
                                           std::uint64_t sourceOffset, std::uint64_t length) {
  m_storage->WriteSynthetic(source, sourceOffset, length, targetOffset);
}

void CLinkedDataPartition::Flush() { m_storage->Flush(); }

stglib::CStgPath CLinkedDataPartition::GetStgPath() { throw exc::runtime_exc_t("Not implemented."); }

void CLinkedDataPartition::Truncate(std::uint64_t) { log_truncate(); }

std::uint32_t CLinkedDataPartition::GetStgVersion() { throw exc::runtime_exc_t("Not implemented."); }

bool CLinkedDataPartition::IsMetaVerificationDisabled() { return m_storage->GetFile()->IsMetaVerificationDisabled(); }
bool CLinkedDataPartition::AllowsFreeBlockReuse() { return m_storage->GetFile()->AllowsFreeBlockReuse(); }
bool CLinkedDataPartition::IsWholeBankWriteRequired() { return m_storage->GetFile()->IsWholeBankWriteRequired(); }
bool CLinkedDataPartition::IsBlockCloningAvailable() { return m_storage->GetFile()->IsBlockCloningAvailable(); }

void CLinkedDataPartition::WriteZeroes(std::uint64_t, std::uint64_t size) { m_skippedZeroBytes += size; }

// ---- layer ----

CSynthesizedStgPartitionLayer::CSynthesizedStgPartitionLayer(std::shared_ptr<storage::CSynthesizedStg> storage,
                                                             std::shared_ptr<shared::IStgFile> file,
                                                             std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_storage(std::move(storage)), m_file(std::move(file)) {
  m_metaPartition = std::make_shared<CSparseMetaPartition>(m_storage, m_file->GetPathText());
  m_dataPartition = std::make_shared<shared::CStgThrottlingFile>(std::make_shared<CLinkedDataPartition>(m_storage),
                                                                 std::move(throttling));
}

CSynthesizedStgPartitionLayer::~CSynthesizedStgPartitionLayer() {
  m_dataPartition.reset();
  m_metaPartition.reset();
  m_file.reset();
  m_storage.reset();
}

stglib::CStgPath CSynthesizedStgPartitionLayer::GetStgPath() { return m_file->GetStgPath(); }

std::string CSynthesizedStgPartitionLayer::GetPathText() { return m_file->GetPathText(); }

std::ostream& CSynthesizedStgPartitionLayer::Dump(const stglib::tstg::CDumpIndent& indent, std::ostream& stream) {
  stream << indent.GetText() << "Synthesized storage partition layer." << '\n';
  m_storage->DumpHeader(indent, stream);
  return stream;
}

std::shared_ptr<shared::IStgPartitionLayer> FormatPartitionLayer(
    const std::shared_ptr<shared::IStgFile>& file, const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  auto storage = storage::CSynthesizedStg::Format(file, file);
  return std::make_shared<CSynthesizedStgPartitionLayer>(std::move(storage), file, throttling);
}

std::shared_ptr<shared::IStgPartitionLayer> LoadPartitionLayer(
    const std::shared_ptr<shared::IStgFile>& file, const SStgOpenOptions& options,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  auto storage = storage::CSynthesizedStg::Load(file, file);
  storage->AttachExternalFiles(options);
  return std::make_shared<CSynthesizedStgPartitionLayer>(std::move(storage), file, throttling);
}

}  // namespace stglib::synthesized
