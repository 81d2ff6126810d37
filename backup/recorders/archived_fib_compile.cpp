// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/archived_fib_compile.h"

#include <algorithm>
#include <memory>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/stop_evt_collection.h"
#include "core/util/checked_cast.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "restore/restore_point_builder.h"
#include "restore/restore_snapshot.h"

namespace backup {

namespace {

// The block geometry of the source file, its descriptor count checked against its size: both
// come from backup files.
class CSourceBlocks {
 public:
  explicit CSourceBlocks(stglib::shared::IFileRestorePoint& source)
      : m_descriptors(source.GetBlockDescriptors()),
        m_fileSize(source.GetFileSize()),
        m_blockSize(source.GetStdBlockSize()) {
    if (!m_descriptors)
      throw exc::runtime_exc_t("The source file [%1] has no block descriptors.", source.GetFileName());
    if (m_blockSize == 0) throw exc::runtime_exc_t("The source file [%1] has a block size of 0.", source.GetFileName());
    m_count = m_descriptors->GetCount();
    const std::uint64_t needed = m_fileSize / m_blockSize + (m_fileSize % m_blockSize != 0 ? 1 : 0);
    if (m_count != needed)
      throw exc::runtime_exc_t("The source file [%1] of [%2] bytes has [%3] block descriptors; [%4] expected.",
                               source.GetFileName(), m_fileSize, m_count, needed);
  }

  std::uint64_t GetCount() const { return m_count; }
  std::uint64_t GetLength(std::uint64_t blockId) const {
    return std::min(m_blockSize, m_fileSize - blockId * m_blockSize);
  }
  const stglib::shared::SBlockRestoreDescriptor& Get(std::uint64_t blockId) const {
    const stglib::shared::SBlockRestoreDescriptor& descriptor = m_descriptors->GetDescriptor(blockId);
    if (!descriptor.IsInitialized())
      throw exc::runtime_exc_t("Restore descriptor is uninitialized. FIB block ID: [%1]", blockId);
    return descriptor;
  }

 private:
  std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsArray> m_descriptors;
  std::uint64_t m_fileSize;
  std::uint64_t m_blockSize;
  std::uint64_t m_count = 0;
};

std::shared_ptr<stglib::shared::IFileRestorePoint> FindCompileSource(
    const SSynthTarget& target, const std::vector<stglib::CStgItemPath>& sourceFolders,
    const std::string& sourceFileName, bool forceExport) {
  restore::CRestorePointBuilder builder(sourceFolders, {sourceFileName}, target.cache, target.openParams);
  builder.SetForceExport(forceExport);
  const auto snapshot = builder.Build();
  auto point = snapshot->FindFile(sourceFileName);
  if (!point) throw exc::runtime_exc_t("Source file [%1] not found in restore snapshot", sourceFileName);
  return point;
}

std::shared_ptr<stglib::tstg::IFolder> OpenCompileTarget(const SSynthTarget& target, const SFibRecordingItem& item) {
  if (target.hasRollback) throw exc::runtime_exc_t("Rollback not supported");
  if (item.IsExtFib()) throw exc::runtime_exc_t("External FIB not supported");
  auto folder = target.OpenFolder();
  if (folder->FindFib(item.name)) throw exc::runtime_exc_t("Target FIB [%1] already exists", item.name);
  return folder;
}

void CheckCompileStop(const synch::CStopEvtsCompletionPort& stops) {
  const auto port = stops.GetPort();
  if (!port->is_completed()) return;
  logging::channels::general().info("Transform command should be terminated : throwing stop exception.");
  port->throw_if_failed();
  throw exc::runtime_exc_t("Transform command was stopped.");
}

}  // namespace

stglib::tstg::CFibBlockInfo MakeArchivedBlockInfo(const stglib::shared::SBlockRestoreDescriptor& descriptor,
                                                  std::uint64_t blockId, std::uint64_t length,
                                                  EArchivedCompileMode mode) {
  stglib::tstg::CFibBlockInfo info;
  info.GetMetrics().Assign(descriptor.GetDigestBuf(), descriptor.GetKeySetId(), length);
  if (descriptor.IsSparse()) return info;
  if (descriptor.IsArchived()) {
    info.SetArchived(descriptor.GetB());
    return info;
  }
  if (descriptor.IsBlockInBlock()) {
    // Its descriptor carries the blob's fields and no stored location: read as a stored block it
    // would give a reference to whatever the location holds.
    if (mode == EArchivedCompileMode::Archived)
      throw exc::runtime_exc_t("Block [%1] lies inside another block: an archived FIB cannot refer to it.", blockId);
    info.SetBlockInBlob(descriptor.GetB(), descriptor.GetC(), descriptor.GetD());
    return info;
  }
  if (!descriptor.IsInitialized() || descriptor.GetKind() != stglib::shared::SBlockRestoreDescriptor::EDataBlock)
    throw exc::runtime_exc_t("Restore descriptor of block [%1] is of unknown kind [%2].", blockId,
                             static_cast<std::uint32_t>(descriptor.GetKind()));
  const stglib::shared::SDataBlockRef& location = descriptor.GetLocation();
  if (location.format != stglib::shared::SDataBlockRef::kFormatCurrent)
    throw exc::runtime_exc_t("Unsupported legacy FIB block format. Block ID: [%1], format version: [%2]", blockId,
                             static_cast<std::uint32_t>(location.format));
  const std::uint32_t reference = util::checked_cast<std::uint32_t>(location.storageOffset);
  if (mode == EArchivedCompileMode::Archived)
    info.SetArchived(reference);
  else
    info.SetBlockInBlobReserved(reference);
  return info;
}

void AppendArchivedBlocks(stglib::shared::IFileRestorePoint& source, stglib::tstg::IFib& fib,
                          const std::function<void()>& stopCheck) {
  const CSourceBlocks blocks(source);
  const std::uint64_t count = blocks.GetCount();
  std::vector<stglib::tstg::CFibBlockInfo> batch;
  batch.reserve(std::min(count, kArchivedCompileBatch));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (stopCheck) stopCheck();
    batch.push_back(MakeArchivedBlockInfo(blocks.Get(i), i, blocks.GetLength(i), EArchivedCompileMode::Archived));
    if ((i != 0 && i % kArchivedCompileBatch == 0) || i == count - 1) {
      fib.AppendArchBlocks(i + 1 - batch.size(), batch);
      batch.clear();
    }
  }
}

std::uint64_t AppendFullArchivedBlocks(stglib::shared::IFileRestorePoint& source, stglib::tstg::IIntFib& fib) {
  const CSourceBlocks blocks(source);
  for (std::uint64_t i = 0; i < blocks.GetCount(); ++i)
    fib.AppendArchBlock(i, MakeArchivedBlockInfo(blocks.Get(i), i, blocks.GetLength(i), EArchivedCompileMode::Full));
  return blocks.GetCount();
}

void CompileArchivedFib(const SSynthTarget& target, const std::vector<stglib::CStgItemPath>& sourceFolders,
                        const std::string& sourceFileName, const SFibRecordingItem& item) {
  logging::trace_t scope(logging::channels::general(), util::str_format("Compiling archived FIB [%1].", item.name));
  try {
    const auto source = FindCompileSource(target, sourceFolders, sourceFileName, false);
    const auto folder = OpenCompileTarget(target, item);
    const auto fib = folder->BeginIntFIBWrite(item.name, nullptr, item.CopyOptions());
    if (!fib) throw exc::runtime_exc_t("Target FIB is not an internal FIB.");
    const synch::CStopEvtsCompletionPort stops;
    AppendArchivedBlocks(*source, *fib, [&stops] { CheckCompileStop(stops); });
    fib->SetProps(source->GetProps());
    fib->Complete();
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to compile archived FIB [%1].", sourceFileName, e);
  }
}

void CompileFullArchivedFib(const SSynthTarget& target, const std::vector<stglib::CStgItemPath>& sourceFolders,
                            const std::string& sourceFileName, const SFibRecordingItem& item) {
  logging::trace_t scope(logging::channels::general(),
                         util::str_format("Compiling full archived FIB [%1].", item.name));
  try {
    const auto source = FindCompileSource(target, sourceFolders, sourceFileName, true);
    const auto folder = OpenCompileTarget(target, item);
    const auto fib = folder->BeginIntFIBWrite(item.name, nullptr, item.CopyOptions());
    if (!fib) throw exc::runtime_exc_t("Target FIB is not an internal FIB.");
    const std::uint64_t count = AppendFullArchivedBlocks(*source, *fib);
    fib->Complete();
    scope.finish_with_message(util::str_format("Added [%1] archive blocks to FIB", count));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to compile full archived FIB [%1].", sourceFileName, e);
  }
}

}  // namespace backup
