// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/ht_stg_factory.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/ht_stg_factory_internal.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/kolvafs/upgrade.h"
#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_size_tracked_file.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/synthesized/consolidated_area_read_dev.h"
#include "StgLib/stglib/synthesized/synthesized_partitions.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_helpers.h"
#include "core/util/le_coding.h"
#include "core/util/path_text.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace stglib {

namespace ht_factory {

std::string FileNameOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  // A relative path without a folder part is its own file name.
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool IsSharePath(const std::string& path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }

void WaitForShare(const std::string& path) {
  if (IsSharePath(path) && !util::fs_object_exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(15000));
}

void CleanupStg(const std::string& path) {
  logging::channels::stg().trace(util::str_format("Deleting file [%1].", path));
  try {
    util::fs_remove(path);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Failed to cleanup storage [%1]. Attempt to format storage has failed.", path,
                                       e);
  }
}

void CompleteInterruptedUpgrade(const std::string& path) {
  // An upgrade cut short may have left the head of the file half new, version word included:
  // the file is whole again before its version is read. One still at work holds the path's lock,
  // and this fails without touching its files.
  kolvafs::RestoreInterruptedUpgrade(path);
}

}  // namespace ht_factory

namespace {

constexpr int kWriteOpenAttempts = 6;
constexpr int kWriteRetryPauseSeconds = 5;

}  // namespace

CHtStgFactory::CHtStgFactory(std::shared_ptr<io::CRepositoryThrottlingCtx> repositoryThrottling,
                             std::shared_ptr<io::CNetworkTrottlingCtx> networkThrottling)
    : m_repositoryThrottling(std::move(repositoryThrottling)), m_networkThrottling(std::move(networkThrottling)) {}

// ---- helpers ----

io::host_file_ptr_t CHtStgFactory::OpenStgFileForRead(const CStgPath& path, bool noShareWrite, bool async) {
  return ht_factory::OpenFileForRead(path, noShareWrite, async);
}

std::shared_ptr<shared::IStgFile> CHtStgFactory::GetStgFile(const CStgPath& path, io::host_file_ptr_t file,
                                                            bool async, bool directBlockWrites) {
  const std::shared_ptr<shared::CHtStgFile> host = ht_factory::MakeHostStgFile(path, std::move(file), async);
  if (directBlockWrites) host->EnableDirectBlockWrites();
  const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
  std::shared_ptr<shared::IStgFile> stgFile = host;
  stgFile = std::make_shared<shared::CStgSizeQuotedFile>(std::move(stgFile), context->GetSizeQuotaCtx());
  std::int32_t reportPeriod = 0;
  std::uint32_t index = 0;
  if (context->FindSizeTrackedStg(path.ToString(), reportPeriod, index)) {
    auto notifier = std::make_shared<shared::CStgResizeNotifier>(index, reportPeriod,
                                                                 CCommonLibCtx::Instance()->GetCoutMultiplexor());
    stgFile = std::make_shared<shared::CStgSizeTrackedFile>(std::move(stgFile), std::move(notifier));
  }
  return ht_factory::TopOfChain(std::move(stgFile), host, path);
}

std::shared_ptr<shared::IStgPartitionLayer> CHtStgFactory::OpenPartitionLayer(
    const CStgPath& path, io::host_file_ptr_t file, bool async,
    const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling, bool directBlockWrites) {
  std::shared_ptr<shared::IStgFile> stgFile = GetStgFile(path, std::move(file), async, directBlockWrites);
  if (shared::IsSynthesizedStgVersion(stgFile->GetStgVersion())) {
    logging::channels::stg().info(
        util::str_format("Storage [%1] is synthesized. Internal storage will be opened.", path.ToString()));
    return synthesized::LoadPartitionLayer(
        stgFile, SStgOpenOptions(throttling, async ? SStgOpenOptions::kAsyncUnbuffered : 0), throttling);
  }
  return std::make_shared<shared::CNormalStgPartitionLayer>(std::move(stgFile), throttling);
}

std::shared_ptr<shared::IStgPartitionLayer> CHtStgFactory::CreatePartitionLayer(
    const CStgPath& path, io::host_file_ptr_t file, const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
    bool directBlockWrites) {
  std::shared_ptr<shared::IStgFile> stgFile = GetStgFile(path, std::move(file), false, directBlockWrites);
  if (path.HasKsbExtension()) {
    logging::channels::stg().info(util::str_format("Storage [%1] will be formatted as synthesized.", path.ToString()));
    return synthesized::FormatPartitionLayer(stgFile, throttling);
  }
  return std::make_shared<shared::CNormalStgPartitionLayer>(std::move(stgFile), throttling);
}

std::shared_ptr<shared::CHtExtFs> CHtStgFactory::CreateExtFs(const std::string& pathText, bool readOnly) {
  std::string folder;
  std::string name;
  util::fs_split_path(pathText, folder, name);
  return std::make_shared<shared::CHtExtFs>(folder, readOnly);
}

std::shared_ptr<tstg::IStg> CHtStgFactory::OpenTStg(const CStgPath& path,
                                                    const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                                    std::uint32_t version, bool readOnly,
                                                    const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  const auto extFs = CreateExtFs(path.GetEffectivePath(), readOnly);
  return current_format::OpenStg(path, version, layer, extFs, archReader, readOnly);
}

std::shared_ptr<kolvafs::storage_t> CHtStgFactory::MakeLegacyStorage() const {
  return std::make_shared<kolvafs::storage_t>(m_networkThrottling, kolvafs::stglog::stglog_policy_t(), "md5");
}

std::shared_ptr<shared::IRestoreStg> CHtStgFactory::OpenForRead(
    const std::string& pathText, const std::shared_ptr<shared::IStgPartitionLayer>& layer,
    const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  const std::uint32_t version = layer->GetStgVersion();
  if (SStgVersions::IsReadable(version)) {
    return current_format::AsRestoreStg(OpenTStg(CStgPath(pathText), layer, version, true, archReader));
  }
  if (SStgVersions::IsLegacy(version)) {
    // The legacy storage opens the file by its path; the layer only told the version.
    auto storage = MakeLegacyStorage();
    storage->Open(pathText, true, io::block::compression_spec_t(), kolvafs::storage_t::kAnyVersion);
    return storage;
  }
  throw exc::runtime_exc_t("Storage version [%1] is not supported for read-only access.", util::to_str(version));
}

// ---- opening ----

std::shared_ptr<shared::IRestoreStg> CHtStgFactory::Open4Read(
    const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>& layer,
    const std::shared_ptr<cache::CStgConnectionsCache>&, const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  const std::string effective = path.GetEffectivePath();
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Opening storage [%1] in read-only mode.", effective));
  try {
    if (!layer) {
      if (!util::fs_exists(effective))
        throw exc::runtime_exc_t("File does not exist. File: [%1].", ht_factory::FileNameOf(effective));
      ht_factory::CompleteInterruptedUpgrade(effective);
      const bool async = CAgentOptions::Instance().IsStgAsyncRead();
      auto file = OpenStgFileForRead(path, true, async);
      layer = OpenPartitionLayer(path, std::move(file), async, m_repositoryThrottling);
    }
    auto storage = OpenForRead(effective, layer, archReader);
    trace.finish_with_message("Storage opened.");
    return storage;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open storage for read access. Storage: [%1].", ht_factory::FileNameOf(effective),
                          e);
  }
}

std::shared_ptr<tstg::IStg> CHtStgFactory::Open4Write(const CStgPath& path, std::uint64_t blockSize,
                                                      std::uint8_t clusterAlign,
                                                      const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                                      const std::shared_ptr<cache::CStgConnectionsCache>&) {
  const std::string effective = path.GetEffectivePath();
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Opening storage [%1] for read/write access.", effective));
  try {
    auto storage = ht_factory::IsSharePath(effective) ? OpenForWriteWithRetry(path, blockSize, clusterAlign, archReader)
                                                      : OpenForWrite(path, blockSize, clusterAlign, archReader);
    trace.finish_with_message("Storage opened.");
    return storage;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open storage for read/write access. Storage: [%1].", effective, e);
  }
}

std::shared_ptr<tstg::IStg> CHtStgFactory::OpenForWrite(const CStgPath& path, std::uint64_t blockSize,
                                                        std::uint8_t clusterAlign,
                                                        const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  const std::string effective = path.GetEffectivePath();
  ht_factory::WaitForShare(effective);
  try {
    if (util::fs_exists(effective)) {
      ht_factory::CompleteInterruptedUpgrade(effective);
      auto layer =
          OpenPartitionLayer(path, shared::hostio::OpenAlways(effective), false, m_repositoryThrottling, true);
      const std::uint32_t version = layer->GetStgVersion();
      if (!SStgVersions::IsWritable(version)) throw tstg::CTStgNotUpgraded(static_cast<std::int32_t>(version));
      return OpenTStg(path, layer, version, false, archReader);
    }
  } catch (const tstg::CTStgNotInitExc&) {
    // Too short for a version word, or never completely formatted: formatted anew.
    return FormatStg(path, blockSize, clusterAlign, m_repositoryThrottling, archReader);
  } catch (const tstg::CTStgNotUpgraded& e) {
    // The layer above is gone, and with it the file's lock, before the upgrade rewrites the file.
    UpgradeStg(path, static_cast<std::uint32_t>(e.GetVersion()));
    auto layer =
        OpenPartitionLayer(path, shared::hostio::OpenAlways(effective), false, m_repositoryThrottling, true);
    return OpenTStg(path, layer, layer->GetStgVersion(), false, archReader);
  }
  logging::channels::stg().info(util::str_format("File [%1] does not exist.", effective));
  return FormatStg(path, blockSize, clusterAlign, m_repositoryThrottling, archReader);
}

std::shared_ptr<tstg::IStg> CHtStgFactory::OpenForWriteWithRetry(
    const CStgPath& path, std::uint64_t blockSize, std::uint8_t clusterAlign,
    const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  for (int attempt = 1;; ++attempt) {
    try {
      return OpenForWrite(path, blockSize, clusterAlign, archReader);
    } catch (const tstg::CMetaCorruptedExc&) {
      if (attempt >= kWriteOpenAttempts) throw;
    }
    logging::channels::stg().info(
        util::str_format("Storage file is located on SMB share. Waiting for a timeout, %1 seconds.",
                         util::to_str(kWriteRetryPauseSeconds)));
    std::this_thread::sleep_for(std::chrono::seconds(kWriteRetryPauseSeconds));
    logging::channels::stg().info("Retrying storage file open for write.");
  }
}

std::shared_ptr<tstg::IStg> CHtStgFactory::FormatStg(const CStgPath& path, std::uint64_t blockSize,
                                                     std::uint8_t clusterAlign,
                                                     const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
                                                     const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  const std::string effective = path.GetEffectivePath();
  try {
    // Size 0: an existing file keeps its length and bytes.
    auto file = shared::hostio::CreateNew(effective, 0);
    auto extFs = CreateExtFs(effective, false);
    auto layer = CreatePartitionLayer(path, std::move(file), throttling, true);
    return current_format::CreateStg(path, layer, extFs, archReader, blockSize, clusterAlign);
  } catch (const std::exception& e) {
    // The file and its lock went with the scope above.
    logging::channels::stg().error_exc("Attempt to format storage [%1] has failed.", effective, e);
    ht_factory::CleanupStg(effective);
    throw;
  }
}

void CHtStgFactory::UpgradeStg(const CStgPath& path, std::uint32_t version) {
  const std::string effective = path.GetEffectivePath();
  const shared::EStgUpgrade upgrade = shared::GetStgVersionTraits(version).upgrade;
  if (upgrade == shared::EStgUpgrade::FromLegacy) {
    current_format::UpgradeLegacyStg(path, m_repositoryThrottling, m_networkThrottling);
    return;
  }
  if (upgrade != shared::EStgUpgrade::VersionWord) {
    throw exc::runtime_exc_t("Update of the storage [%1] is not supported. Storage version: [%2].", effective,
                             util::to_str(version));
  }
  logging::channels::stg().info("Upgrading storage from version 4.0 to 5.0.");
  const auto file = shared::hostio::OpenAlways(effective);
  // The same storage under a new word: the upgraded version reads every byte the old one wrote.
  std::uint8_t word[4];
  util::store_le(word, shared::kStgVersionWordUpgradeTarget);
  shared::hostio::WriteAt(*file, 0, word, sizeof(word));
  shared::hostio::Flush(*file);
  logging::channels::stg().info("Upgrade done");
}

// ---- queries ----

std::uint32_t CHtStgFactory::GetStgVersion(const CStgPath& path) {
  if (util::fs_exists(path.GetEffectivePath())) ht_factory::CompleteInterruptedUpgrade(path.GetEffectivePath());
  auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, false, false), false, nullptr);
  return layer->GetStgVersion();
}

void CHtStgFactory::GetStgDir(const CStgPath& path, std::vector<tstg::SStgItemInfo>& items) {
  const std::string effective = path.GetEffectivePath();
  const std::uint32_t version = GetStgVersion(CStgPath(effective));
  if (SStgVersions::IsLegacy(version)) {
    auto storage = MakeLegacyStorage();
    storage->OpenInToolsMode(effective);
    storage->EnumItems(items);
    return;
  }
  if (SStgVersions::IsReadable(version)) {
    auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, false, false), false, m_repositoryThrottling);
    current_format::EnumStgItems(path, version, layer, CreateExtFs(effective, true), items);
    return;
  }
  throw exc::runtime_exc_t("Unsupported storage version: [%1].", util::to_str(version));
}

bool CHtStgFactory::IsStgExists(const CStgPath& path) { return util::fs_exists(path.GetEffectivePath()); }

void CHtStgFactory::CreateEmptyFile(const CStgPath& path) {
  const std::string effective = path.GetEffectivePath();
  logging::trace_t trace(logging::channels::stg(), util::str_format("Creating empty storage [%1] file", effective));
  try {
    if (util::fs_object_exists(effective)) throw exc::runtime_exc_t("Storage file [%1] is already exist", effective);
    shared::hostio::CreateNew(effective, 0);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create empty storage file: [%1].", effective, e);
  }
}

void CHtStgFactory::VerifyMeta(const CStgPath& path, std::shared_ptr<shared::IStgPartitionLayer>& layer) {
  const std::string effective = path.GetEffectivePath();
  logging::trace_t trace(logging::channels::stg(), util::str_format("Verifying storage [%1] metadata.", effective));
  try {
    if (!layer) {
      if (!util::fs_exists(effective)) throw exc::runtime_exc_t("File does not exist. File: [%1].", effective);
      ht_factory::CompleteInterruptedUpgrade(effective);
      const bool async = CAgentOptions::Instance().IsStgAsyncRead();
      layer = OpenPartitionLayer(path, OpenStgFileForRead(path, true, async), async, m_repositoryThrottling);
    }
    const std::uint32_t version = layer->GetStgVersion();
    if (SStgVersions::IsReadable(version)) {
      current_format::VerifyStgMeta(path, version, layer);
    } else {
      // A legacy storage passes when it opens; any other version fails there.
      OpenForRead(effective, layer, nullptr);
    }
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to verify storage [%1] metadata.", effective, e);
  }
}

// ---- raw access ----

std::shared_ptr<shared::IStgFile> CHtStgFactory::Open4RawRead(const CStgPath& path, bool async) {
  return ht_factory::MakeRawReadFile(path, OpenStgFileForRead(path, true, async), async, m_asyncRequestDepth);
}

std::shared_ptr<io::stg::IStgExtent> CHtStgFactory::OpenRawExtent(const CStgPath& path) {
  return Open4RawRead(path, false);
}

std::shared_ptr<io::stg::IStgExtent> CHtStgFactory::OpenAsyncRawExtent(const CStgPath& path) {
  return Open4RawRead(path, true);
}

std::shared_ptr<IAsyncRawStgAreaReadDev> CHtStgFactory::OpenConsolidatedSynthesizedStg(const CStgPath& path,
                                                                                       std::uint64_t startOffset,
                                                                                       std::uint64_t blockSize,
                                                                                       bool async) {
  try {
    auto file = Open4RawRead(path, async);
    return synthesized::CreateConsolidatedAreaReadDev(
        file, SStgOpenOptions(m_repositoryThrottling, async ? SStgOpenOptions::kAsyncUnbuffered : 0), blockSize,
        startOffset);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open consolidated synthesized storage on host FS.", e);
  }
}

}  // namespace stglib
