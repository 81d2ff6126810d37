// SPDX-License-Identifier: GPL-3.0-or-later
// The host storage factory's operations besides opening: queries of a storage's metadata, file
// maintenance, metadata cloning and compaction, and the archiving index.
#include <filesystem>
#include <system_error>

#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/ht_stg_factory_internal.h"
#include "StgLib/stglib/obj_stg/impl/obj_stg_impl.h"
#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_arch_index.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_helpers.h"
#include "io/throttling.h"
#include "logging/channels.h"

namespace stglib {

namespace {

[[noreturn]] void ThrowTargetExists(const std::string& target) {
  throw exc::runtime_exc_t("Storage file [%1] already exists", target);
}

// One file under both names (links and "." included); false when either cannot be examined.
bool IsSameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  return std::filesystem::equivalent(first, second, error) && !error;
}

}  // namespace

std::uint8_t CHtStgFactory::GetClusterAlign(const CStgPath& path) {
  auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, false, false), false, nullptr);
  return current_format::GetStgClusterAlign(path, layer);
}

std::uint64_t CHtStgFactory::GetStgMetaVersion(const CStgPath& path) {
  auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, true, false), false, m_repositoryThrottling);
  return current_format::GetStgMetaVersion(path, layer);
}

void CHtStgFactory::ExportBlockDigests(const CStgPath& path, block_digests_t& digests) {
  try {
    auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, true, false), false, m_repositoryThrottling);
    current_format::ExportStgBlockDigests(path, layer, digests);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to export block digests. Storage: [%1]", path.GetEffectivePath(), e);
  }
}

void CHtStgFactory::RetrieveKeySetsFromEncryptedStorage(const CStgPath& path, key_sets_t& keySets) {
  try {
    auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, true, false), false, m_repositoryThrottling);
    // Asked of the layer: a synthesized file is tested by the version of the storage inside it.
    const std::uint32_t version = layer->GetStgVersion();
    if (!SStgVersions::IsKeyed(version))
      throw exc::runtime_exc_t("Storage (version '%1') doesn't support encryption.", util::to_str(version));
    current_format::LoadStgKeySets(path, version, layer, keySets);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve key sets from encrypted storage.", e);
  }
}

bool CHtStgFactory::RetrieveKeySetsIfKeyed(const CStgPath& path, key_sets_t& keySets) {
  // GetStgVersion then RetrieveKeySetsFromEncryptedStorage, through one open: a chain's key-set
  // load asks every file of the chain.
  const std::string effective = path.GetEffectivePath();
  if (util::fs_exists(effective)) ht_factory::CompleteInterruptedUpgrade(effective);
  auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, true, false), false, m_repositoryThrottling);
  const std::uint32_t version = layer->GetStgVersion();
  if (!SStgVersions::IsKeyed(version)) return false;
  try {
    current_format::LoadStgKeySets(path, version, layer, keySets);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve key sets from encrypted storage.", e);
  }
  return true;
}

void CHtStgFactory::RetrieveMetaLocationOffsets(const CStgPath& path,
                                                const std::shared_ptr<meta_locations_t>& locations) {
  try {
    auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, true, false), false, m_repositoryThrottling);
    // Asked of the layer: a synthesized file is tested by the version of the storage inside it.
    const std::uint32_t version = layer->GetStgVersion();
    if (!SStgVersions::IsReadable(version))
      throw exc::runtime_exc_t("Storage (version: '%1') doesn't support collect meta info.", util::to_str(version));
    current_format::RetrieveStgMetaLocationOffsets(path, version, layer, locations);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve meta location info", e);
  }
}

std::uint64_t CHtStgFactory::HintMetadataRead(const CStgPath& path, std::uint64_t budget) {
  auto layer = OpenPartitionLayer(path, OpenStgFileForRead(path, true, false), false, m_repositoryThrottling);
  const std::uint32_t version = layer->GetStgVersion();
  if (!SStgVersions::IsReadable(version)) return 0;
  return current_format::HintStgMetaRead(path, version, layer, budget);
}

void CHtStgFactory::RemoveFile(const CStgPath& path) {
  const std::string effective = path.GetEffectivePath();
  try {
    if (util::fs_object_exists(effective)) util::fs_remove(effective);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to remove storage file [%1].", effective, e);
  }
}

void CHtStgFactory::RenameFile(const CStgPath& path, const CStgPath& newPath) {
  const std::string effective = path.GetEffectivePath();
  const std::string newEffective = newPath.GetEffectivePath();
  try {
    if (!util::fs_object_exists(effective)) throw exc::runtime_exc_t("Storage file [%1] doesn't exist", effective);
    if (util::fs_object_exists(newEffective)) ThrowTargetExists(newEffective);
    if (!util::fs_rename_no_replace(effective, newEffective)) ThrowTargetExists(newEffective);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rename storage file [%1] to [%2].", effective, newEffective, e);
  }
}

void CHtStgFactory::CloneAndCompactStg(const std::shared_ptr<IStgFactory>& sourceFactory,
                                       const std::shared_ptr<shared::IStgPartitionLayer>& sourceLayer,
                                       const CStgPath& sourcePath, const CStgPath& targetPath,
                                       const std::shared_ptr<cache::CStgConnectionsCache>& connections,
                                       std::uint8_t mode, bool,
                                       const std::shared_ptr<tstg::ICopyProgressFactory>& progress) {
  // A copy: a layer the source factory builds is not handed back to the caller.
  std::shared_ptr<shared::IStgPartitionLayer> layer = sourceLayer;
  const std::shared_ptr<tstg::IStg> source =
      current_format::AsStg(sourceFactory->Open4Read(sourcePath, layer, connections, nullptr));
  if (!source)
    throw exc::runtime_exc_t("Unable to compact storage [%1]. Storage is not upgraded.", sourcePath.GetEffectivePath());

  std::shared_ptr<tstg::IMetaOnlyStgClone> clone;
  try {
    clone = CloneMeta(targetPath, source, true, nullptr);
    clone->CopyCompactedBlockStore(source, progress, false, mode != 0);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Attempt to clone and compact storage has failed. Target storage: [%1].",
                                       targetPath.ToEffectiveString(), e);
    if (clone) {
      // The clone holds the target file and its lock until released.
      clone.reset();
      ht_factory::CleanupStg(targetPath.GetEffectivePath());
    }
    throw;
  }
}

std::shared_ptr<tstg::IMetaOnlyStgClone> CHtStgFactory::CloneMeta(
    const CStgPath& targetPath, const std::shared_ptr<tstg::IStg>& source, bool flag,
    const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  const std::string effective = targetPath.GetEffectivePath();
  bool creating = false;
  try {
    ht_factory::WaitForShare(effective);
    // An existing target is emptied first: the source's own file would be lost with it.
    const std::string sourceEffective = source ? source->GetPath().GetEffectivePath() : std::string();
    if (IsSameFile(sourceEffective, effective))
      throw exc::runtime_exc_t("Unable to clone storage [%1] into its own file [%2].", sourceEffective, effective);
    if (util::fs_exists(effective)) {
      logging::channels::stg().info(util::str_format("Metafile  '%1' already exists, truncating it", effective));
      shared::hostio::SetSize(*shared::hostio::OpenReadWrite(effective), 0);
    }
    creating = true;
    auto file = shared::hostio::CreateNew(effective, 0);
    auto layer = CreatePartitionLayer(targetPath, std::move(file), m_repositoryThrottling);
    auto extFs = CreateExtFs(effective, true);
    return current_format::CloneStgMeta(targetPath, source, layer, extFs, archReader, flag);
  } catch (const std::exception& e) {
    // The new file and its lock went with the scope above.
    logging::channels::stg().error_exc("Attempt to clone storage meta has failed, target storage: [%1].",
                                       targetPath.ToEffectiveString(), e);
    if (creating) ht_factory::CleanupStg(effective);
    throw;
  }
}

void CHtStgFactory::CreateLongTermArchive() { throw exc::CNotImplExc("CHtStgFactory::CreateLongTermArchive"); }

std::shared_ptr<obj_stg::IObjStg> CHtStgFactory::OpenObjectStorage(const CStgPath& path) {
  const std::string effective = path.GetEffectivePath();
  ht_factory::WaitForShare(effective);
  if (!util::fs_exists(effective)) {
    logging::channels::stg().info(util::str_format("File [%1] does not exist.", effective));
    return FormatObjectStorage(path);
  }
  try {
    auto layer = OpenPartitionLayer(path, shared::hostio::OpenAlways(effective), false, m_repositoryThrottling);
    const std::uint32_t version = layer->GetStgVersion();
    if (!SStgVersions::IsWritable(version)) throw tstg::CTStgNotUpgraded(static_cast<std::int32_t>(version));
    // Checked: data written after the last commit is cut off.
    return obj_stg::impl::CObjStg::Open(layer, true);
  } catch (const tstg::CTStgNotInitExc&) {
    // The layer above is gone with its lock. Formatted through a new layer that writes the version
    // word, so a file cut short before its version word (a create that failed) is formatted too
    // instead of failing on every open.
    return FormatObjectStorage(path);
  } catch (const tstg::CTStgNotUpgraded&) {
    throw exc::runtime_exc_t("Object storage upgrade is not supported.");
  }
}

std::shared_ptr<obj_stg::IObjStg> CHtStgFactory::FormatObjectStorage(const CStgPath& path) {
  // Size 0: an existing file keeps its length and bytes until the format writes over them.
  auto file = shared::hostio::CreateNew(path.GetEffectivePath(), 0);
  auto layer = CreatePartitionLayer(path, std::move(file), m_repositoryThrottling);
  return obj_stg::impl::CObjStg::Create(layer, kObjStgBlockSize, kObjStgClusterAlign);
}

std::shared_ptr<shared::IStgPartitionLayer> CHtStgFactory::OpenStgPartitioning(const CStgPath& path, bool readOnly) {
  const std::string effective = path.GetEffectivePath();
  try {
    ht_factory::WaitForShare(effective);
    if (!util::fs_exists(effective)) throw exc::runtime_exc_t("File doesn't exist.");
    auto file = readOnly ? shared::hostio::OpenRead(effective) : shared::hostio::OpenReadWrite(effective);
    // No size quota, no size tracking and no read limit; the version word is not read, so a
    // synthesized file gets a normal layer over the whole file too.
    return std::make_shared<shared::CNormalStgPartitionLayer>(
        std::make_shared<shared::CHtStgFile>(path, std::move(file)), std::make_shared<io::CRepositoryThrottlingCtx>());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open storage partitioning, storage '%1'.", effective, e);
  }
}

std::shared_ptr<tstg::CTStgArchIndex> CHtStgFactory::OpenArchIndex(const CStgPath& path, bool readOnly) {
  return current_format::OpenArchIndex(path, OpenStgPartitioning(path, readOnly));
}

}  // namespace stglib
