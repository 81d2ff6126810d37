// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/apartment_stg_ops.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/stg.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace backup {

CExtFibSignatureOp::CExtFibSignatureOp(const stglib::CKolvafsLink& link,
                                       std::shared_ptr<stglib::cache::CStgsCache> cache,
                                       std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_link(link), m_cache(std::move(cache)), m_throttling(std::move(throttling)) {}

namespace {

// A link whose folder the storage no longer holds fails naming both, instead of being followed.
std::shared_ptr<stglib::tstg::IFolder> LinkedFolder(stglib::tstg::IStg& storage, const stglib::CKolvafsLink& link) {
  auto folder = storage.OpenFolder(link.folder);
  if (!folder) throw exc::runtime_exc_t("Folder [%1] was not found in storage [%2].", link.folder, link.storagePath);
  return folder;
}

}  // namespace

void CheckSignatureCoversFib(const std::string& name, std::uint64_t fibSize, std::uint64_t blockSize,
                             const digest::digests_array_t* digests) {
  const std::uint64_t blocks = blockSize == 0 ? 0 : fibSize / blockSize + (fibSize % blockSize != 0 ? 1 : 0);
  const std::uint64_t count = digests != nullptr ? digests->GetCount() : 0;
  if (blockSize == 0 || digests == nullptr || count != blocks)
    throw exc::runtime_exc_t(
        "The signature of the external FIB [%1] is damaged: it holds [%2] block digests for [%3] bytes in blocks of "
        "[%4] bytes.",
        name, count, fibSize, blockSize);
}

void CExtFibSignatureOp::Erase() {
  try {
    const stglib::CStgItemPath itemPath(stglib::CStgPath(m_link.storagePath), m_link.folder);
    const auto storage = stglib::OpenStorageForWrite(itemPath.GetStgPath(), m_cache, m_throttling);
    if (!storage)
      throw exc::runtime_exc_t("Failed to open storage [%1] for write access.", itemPath.GetStgPath().ToString());
    LinkedFolder(*storage, m_link)->EraseExtFibMeta(m_link.name);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to erase ext. fib signature.", e);
  }
}

std::shared_ptr<digest::file_signature_t> CExtFibSignatureOp::Export() {
  const auto storage = GetStorage(stglib::CStgPath(m_link.storagePath));
  std::uint64_t fibSize = 0;
  std::shared_ptr<cnt::CPropsDictionary> props;
  std::shared_ptr<digest::digests_array_t> digests;
  LinkedFolder(*storage, m_link)->ExportExtFibMeta(m_link.name, fibSize, props, digests);
  const std::uint64_t blockSize = storage->GetStdBlockSize();
  CheckSignatureCoversFib(m_link.name, fibSize, blockSize, digests.get());
  return std::make_shared<digest::file_signature_t>(fibSize, blockSize, std::move(digests));
}

std::shared_ptr<stglib::tstg::IStg> CExtFibSignatureOp::GetStorage(const stglib::CStgPath& path) {
  const auto ticket = std::make_shared<stglib::SStgOpenTicket>(path, true);
  std::vector<stglib::stg_open_ticket_ptr_t> misses;
  m_cache->TakeCachedStorages({ticket}, misses);
  std::shared_ptr<stglib::shared::IRestoreStg> storage;
  if (misses.empty()) {
    logging::channels::stg().info(util::str_format("Storage [%1] was retrieved from the cache.", path.ToString()));
    storage = ticket->readResult;
  } else {
    // Consulted, never filled: the storage lives as long as the reference handed back.
    storage = stglib::OpenStorageUncached(m_throttling, path);
  }
  auto current = stglib::current_format::AsStg(storage);
  if (!current)
    throw exc::runtime_exc_t("The specified storage [%1] does not support metadata export.", path.ToString());
  return current;
}

CRestorePointItemCheck::CRestorePointItemCheck(const std::vector<stglib::CStgItemPath>& itemPaths,
                                               std::shared_ptr<stglib::cache::CStgsCache> cache,
                                               std::shared_ptr<io::CRepositoryThrottlingCtx> throttling)
    : m_itemPaths(itemPaths), m_opener(std::move(cache), std::move(throttling)) {}

void CRestorePointItemCheck::DumpConfig() const {
  const auto& channel = logging::channels::stg();
  channel.trace("Restore consolidation config:");
  channel.trace("{");
  for (const auto& itemPath : m_itemPaths) channel.trace(1, itemPath.ToString());
  channel.trace("}");
}

bool CRestorePointItemCheck::IsItemExist(const std::string& item) {
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Checking if item [%1] exists in the specified restore point.", item));
  try {
    DumpConfig();
    bool found = false;
    for (const auto& itemPath : m_itemPaths) {
      const auto storage = m_opener.GetStorage(itemPath.GetStgPath());
      std::string folder;
      std::string name;
      stglib::CStgItemPath(itemPath.GetStgPath(), item).SplitInnerPath(folder, name);
      if (storage && storage->TryGetFileLayer(folder, name)) {
        found = true;
        break;
      }
    }
    trace.finish_with_message(
        util::str_format("Item [%1] %2 in the specified restore point.", item, found ? "exists" : "was NOT found"));
    return found;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check whether item [%1] exists in the restore point provided.", item, e);
  }
}

std::string FormatStgStat(const stglib::shared::SStgStat& stat) {
  return util::to_str(stat.totalSize) + "\n" + util::to_str(stat.dataSize) + "\n" + util::to_str(stat.dedupPercent) +
         "\n" + util::to_str(stat.compressionPercent);
}

std::string GetStgStatUncached(const std::string& stgPath,
                               const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  return FormatStgStat(stglib::GetStgStat(throttling, stglib::CStgPath(stgPath)));
}

std::optional<stglib::CStgItemPath> ToLinkedItemPath(const std::shared_ptr<stglib::CStgItemPath>& linkPath) {
  if (!linkPath) return std::nullopt;
  return *linkPath;
}

}  // namespace backup
