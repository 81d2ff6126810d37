// The host storage factory's operations besides opening: queries of a storage's metadata, file
// maintenance and metadata cloning.
#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/ht_stg_factory_internal.h"
#include "StgLib/stglib/shared/ht_ext_fs.h"
#include "StgLib/stglib/shared/stg_partition_layer.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/posix/posix_file.h"
#include "core/util/fs_helpers.h"
#include "logging/channels.h"

namespace stglib {

std::uint8_t CHtStgFactory::GetClusterAlign(const CStgPath&) {
  ht_factory::ThrowNotAvailable("CHtStgFactory::GetClusterAlign");
}

std::uint64_t CHtStgFactory::GetStgMetaVersion(const CStgPath&) {
  ht_factory::ThrowNotAvailable("CHtStgFactory::GetStgMetaVersion");
}

void CHtStgFactory::ExportBlockDigests(const CStgPath&, block_digests_t&) {
  ht_factory::ThrowNotAvailable("CHtStgFactory::ExportBlockDigests");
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

void CHtStgFactory::RetrieveMetaLocationOffsets(const CStgPath&, const std::shared_ptr<meta_locations_t>&) {
  ht_factory::ThrowNotAvailable("CHtStgFactory::RetrieveMetaLocationOffsets");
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
    if (util::fs_object_exists(newEffective))
      throw exc::runtime_exc_t("Storage file [%1] already exists", newEffective);
    util::fs_rename(effective, newEffective);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to rename storage file [%1] to [%2].", effective, newEffective, e);
  }
}

void CHtStgFactory::CloneAndCompactStg(const std::shared_ptr<IStgFactory>&,
                                       const std::shared_ptr<shared::IStgPartitionLayer>&, const CStgPath&,
                                       const CStgPath&, const std::shared_ptr<cache::CStgConnectionsCache>&,
                                       std::uint8_t, bool, const std::shared_ptr<tstg::ICopyProgressFactory>&) {
  ht_factory::ThrowNotAvailable("CHtStgFactory::CloneAndCompactStg");
}

std::shared_ptr<tstg::IMetaOnlyStgClone> CHtStgFactory::CloneMeta(
    const CStgPath& targetPath, const std::shared_ptr<tstg::IStg>& source, bool flag,
    const std::shared_ptr<shared::IArchBackupReader>& archReader) {
  const std::string effective = targetPath.GetEffectivePath();
  bool creating = false;
  try {
    ht_factory::WaitForShare(effective);
    if (util::fs_exists(effective)) {
      logging::channels::stg().info(util::str_format("Metafile  '%1' already exists, truncating it", effective));
      posix::posix_file_t::Open4ReadWrite(effective)->set_size(0);
    }
    creating = true;
    auto file = posix::posix_file_t::CreateNew(effective, 0);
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

std::shared_ptr<obj_stg::IObjStg> CHtStgFactory::OpenObjectStorage(const CStgPath&) {
  ht_factory::ThrowNotAvailable("CHtStgFactory::OpenObjectStorage");
}

std::shared_ptr<tstg::CTStgArchIndex> CHtStgFactory::OpenArchIndex(const CStgPath&, bool) {
  ht_factory::ThrowNotAvailable("CHtStgFactory::OpenArchIndex");
}

}  // namespace stglib
