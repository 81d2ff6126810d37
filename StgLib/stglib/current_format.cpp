#include "StgLib/stglib/current_format.h"

#include <string>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace stglib::current_format {

namespace {

[[noreturn]] void ThrowUnavailable(const std::string& what) {
  throw exc::runtime_exc_t("%1 cannot be done in this build: the current storage format is not part of it.", what);
}

[[noreturn]] void ThrowCannotOpen(const CStgPath& path, std::uint32_t version) {
  throw exc::runtime_exc_t(
      "Storage [%1] (version %2) cannot be opened in this build: the current storage format is not part of it.",
      path.ToString(), util::to_str(version));
}

}  // namespace

std::shared_ptr<tstg::IStg> AsStg(const std::shared_ptr<shared::IRestoreStg>&) {
  // Nothing in this build makes a storage of the current format.
  return nullptr;
}

std::shared_ptr<shared::IRestoreStg> AsRestoreStg(const std::shared_ptr<tstg::IStg>& storage) {
  if (!storage) return nullptr;
  ThrowUnavailable("Using a storage of the current format");
}

std::shared_ptr<shared::IStgPartitionLayer> GetStgPartitions(tstg::IStg&) {
  ThrowUnavailable("Getting the partitions of a storage");
}

void Close(tstg::IStg&) { ThrowUnavailable("Closing a storage of the current format"); }

void EnumKeySets(tstg::IStg&, key_sets_t&) { ThrowUnavailable("Listing the key sets of a storage"); }

std::shared_ptr<tstg::IStg> OpenStg(const CStgPath& path, std::uint32_t version,
                                    const std::shared_ptr<shared::IStgPartitionLayer>&,
                                    const std::shared_ptr<shared::IExtFsFactory>&,
                                    const std::shared_ptr<shared::IArchBackupReader>&, bool) {
  ThrowCannotOpen(path, version);
}

std::shared_ptr<tstg::IStg> CreateStg(const CStgPath& path, const std::shared_ptr<shared::IStgPartitionLayer>&,
                                      const std::shared_ptr<shared::IExtFsFactory>&,
                                      const std::shared_ptr<shared::IArchBackupReader>&, std::uint64_t, std::uint8_t) {
  ThrowUnavailable(util::str_format("Formatting storage [%1]", path.ToString()));
}

void VerifyStgMeta(const CStgPath& path, std::uint32_t version, const std::shared_ptr<shared::IStgPartitionLayer>&) {
  ThrowCannotOpen(path, version);
}

void LoadStgKeySets(const CStgPath& path, std::uint32_t version, const std::shared_ptr<shared::IStgPartitionLayer>&,
                    key_sets_t&) {
  ThrowCannotOpen(path, version);
}

void EnumStgItems(const CStgPath& path, std::uint32_t version, const std::shared_ptr<shared::IStgPartitionLayer>&,
                  const std::shared_ptr<shared::IExtFsFactory>&, std::vector<tstg::SStgItemInfo>&) {
  ThrowCannotOpen(path, version);
}

std::shared_ptr<tstg::IMetaOnlyStgClone> CloneStgMeta(const CStgPath& targetPath, const std::shared_ptr<tstg::IStg>&,
                                                      const std::shared_ptr<shared::IStgPartitionLayer>&,
                                                      const std::shared_ptr<shared::IExtFsFactory>&,
                                                      const std::shared_ptr<shared::IArchBackupReader>&, bool) {
  ThrowUnavailable(util::str_format("Cloning storage metadata into [%1]", targetPath.ToString()));
}

void UpgradeLegacyStg(const CStgPath& path, const std::shared_ptr<io::CRepositoryThrottlingCtx>&,
                      const std::shared_ptr<io::CNetworkTrottlingCtx>&) {
  ThrowUnavailable(util::str_format("Upgrading legacy storage [%1] to the current format", path.ToString()));
}

}  // namespace stglib::current_format
