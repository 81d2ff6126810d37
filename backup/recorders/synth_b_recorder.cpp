// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/synth_b_recorder.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/stg.h"
#include "backup/recorders/archived_fib_compile.h"
#include "backup/recorders/ext_fib_meta_import.h"
#include "backup/recorders/fib_clone.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "restore/backup_chain.h"

namespace backup {

CSynthBRecorder::CSynthBRecorder(const stglib::CStgItemPath& targetPath,
                                 std::shared_ptr<stglib::CStgItemPath> rollbackPath,
                                 std::shared_ptr<stglib::cache::CStgsCache> cache, io::IInOut* console,
                                 throttling_ptr_t throttling)
    : m_targetPath(targetPath),
      m_rollbackPath(std::move(rollbackPath)),
      m_cache(std::move(cache)),
      m_throttling(std::move(throttling)),
      m_console(console) {
  if (!m_cache) throw exc::runtime_exc_t("The synthetic backup recorder was given no storages cache.");
  m_targetStg = stglib::OpenStorageForWrite(m_targetPath.GetStgPath(), m_cache, m_throttling);
  if (!m_rollbackPath) return;
  m_rollbackUnwritten = restore::IsUnwrittenStorage(m_rollbackPath->GetStgPath());
  if (m_rollbackUnwritten)
    logging::channels::bkp().info(util::str_format(
        "Rollback [%1] is no storage yet: the backup run that made it broke off before it wrote anything.",
        m_rollbackPath->GetStgPath().ToString()));
  else
    m_rollbackStg = stglib::OpenStorageForWrite(m_rollbackPath->GetStgPath(), m_cache, m_throttling);
}

const std::shared_ptr<stglib::tstg::IStg>& CSynthBRecorder::RollbackStg() {
  if (m_rollbackUnwritten) {
    // Made anew: its patches hold blocks of the full backup's size.
    m_rollbackStg = stglib::OpenStorageForWrite(m_rollbackPath->GetStgPath(), m_cache, m_throttling,
                                                m_targetStg->GetStdBlockSize());
    m_rollbackUnwritten = false;
  }
  return m_rollbackStg;
}

CSynthBRecorder::~CSynthBRecorder() = default;

std::shared_ptr<stglib::tstg::IFolder> CSynthBRecorder::OpenTargetFolder() {
  try {
    return m_targetStg->CreateFolder(m_targetPath.GetInnerPath());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open ksf folder in the specified storage for synthetic backup. Folder: [%1]",
                            m_targetPath.ToString(), e);
  }
}

std::shared_ptr<stglib::tstg::IFolder> CSynthBRecorder::OpenRollbackFolder() {
  if (!m_rollbackPath) return nullptr;
  try {
    return RollbackStg()->CreateFolder(m_rollbackPath->GetInnerPath());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to open rollback folder in the specified storage for synthetic backup. Folder: [%1]",
        m_rollbackPath ? m_rollbackPath->ToString() : std::string("<null>"), e);
  }
}

CSynthBRecorder::SFolders CSynthBRecorder::OpenFolders() {
  SFolders folders;
  folders.target = OpenTargetFolder();
  folders.rollback = OpenRollbackFolder();
  return folders;
}

std::shared_ptr<CSynthBRecorder> CSynthBRecorder::MakeTemporary(const stglib::CStgItemPath& targetPath) const {
  return std::make_shared<CSynthBRecorder>(targetPath, nullptr, m_cache, m_console, m_throttling);
}

std::uint64_t CSynthBRecorder::GetStdBlockSize() { return m_targetStg->GetStdBlockSize(); }

bool CSynthBRecorder::TryGetFibSize(const std::string& name, std::uint64_t& size) {
  const std::shared_ptr<stglib::tstg::IFibSummary> summary = OpenTargetFolder()->FindFib(name);
  if (!summary || !summary->IsUpdateCompleted()) return false;
  size = summary->GetFibSize();
  return true;
}

SPrevBackupsAccessMode CSynthBRecorder::GetPrevBackupsAccessMode() {
  return SPrevBackupsAccessMode(SPrevBackupsAccessMode::EEnabled, false);
}

SSynthTarget CSynthBRecorder::Target() {
  SSynthTarget target;
  target.storage = m_targetStg;
  target.openFolder = [this] { return OpenTargetFolder(); };
  target.hasRollback = m_rollbackPath != nullptr;
  target.openRollbackFolder = [this] { return OpenRollbackFolder(); };
  target.cache = m_cache;
  target.openParams = m_throttling;
  return target;
}

void CSynthBRecorder::ImportExtFibMeta(const SFibRecordingItem& item,
                                       const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                                       const std::shared_ptr<digest::digests_array_t>& digests) {
  ImportSynthExtFibMeta(Target(), item, props, fibSize, digests);
}

std::shared_ptr<IFibMetaImportHandle> CSynthBRecorder::BeginExtFibMetaImport(const std::string& name) {
  return BeginSynthExtFibMetaImport(Target(), name);
}

std::shared_ptr<IFibCloneHandle> CSynthBRecorder::CloneFib(const SFibRecordingItem& item,
                                                           const stglib::CStgItemPath& sourceFolder,
                                                           const std::string& sourceName) {
  return CloneSynthFib(Target(), item, sourceFolder, sourceName);
}

void CSynthBRecorder::CompileArchivedFib(const std::vector<stglib::CStgItemPath>& sourceFolders,
                                         const std::string& sourceFileName, const SFibRecordingItem& item) {
  backup::CompileArchivedFib(Target(), sourceFolders, sourceFileName, item);
}

void CSynthBRecorder::CompileFullArchivedFib(const std::vector<stglib::CStgItemPath>& sourceFolders,
                                             const std::string& sourceFileName, const SFibRecordingItem& item) {
  backup::CompileFullArchivedFib(Target(), sourceFolders, sourceFileName, item);
}

}  // namespace backup
