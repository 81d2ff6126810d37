// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfcfs/nfcfs_operations.h"

#include <exception>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "fs/path_factory.h"
#include "fs/rewriting_file_wstream.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "vsphere/nfc/nfc_path.h"
#include "vsphere/nfcfs/nfc_bmedia.h"
#include "vsphere/nfcfs/nfcfs_datastore.h"
#include "vsphere/nfcfs/nfcfs_disk_rstream.h"
#include "vsphere/nfcfs/nfcfs_file_streams.h"
#include "vsphere/vim/datastore.h"

namespace fslib::nfcfs {
namespace {

// The datastore of the path's storage and the path inside it.
struct reached_file_t {
  boost::shared_ptr<kolvavi::IViDatastore> datastore;
  std::string path;
};

reached_file_t Reach(const std::string& nfcPath) {
  const nfc::nfc_path_spec_t spec(nfcPath);
  return {open_datastore(spec.get_reference()), spec.get_path()};
}

[[noreturn]] void Unsupported(const char* operation) {
  throw exc::runtime_exc_t(util::str_format("NFCFS doesn't support '%1'.", operation));
}

}  // namespace

file_rstream_ptr_t nfcfs_operations_t::OpenFile4Read(const std::string& path) {
  return nfcfs_file_rstream_factory_t(path).Create();
}

file_rstream_ptr_t nfcfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t nfcfs_operations_t::OpenDisk4Read(const std::string& diskPath) {
  return std::make_shared<nfcfs_disk_rstream_t>(diskPath);
}

file_wstream_ptr_t nfcfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t) {
  throw exc::runtime_exc_t("NFC does not allow random write access. Cannot open file '%1' for incremental update.",
                           path);
}

file_wstream_ptr_t nfcfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) {
  if (!overwrite && IsFileExist(path)) throw exc::CAlreadyExistsExc(path);
  auto factory = std::make_shared<nfcfs_file_wstream_factory_t>(path, size);
  const auto& options = CAgentOptions::Instance();
  if (size > options.GetNfcMaxSizeForRewritingRetry()) return factory->CreateStream();
  auto policy = std::make_shared<limited_retry_policy_t>(
      util::checked_cast<std::int32_t>(options.GetNfcRewritingRetryCount()),
      util::checked_cast<std::int32_t>(options.GetNfcRewritingRetryTimeoutMs()));
  return std::make_shared<rewriting_file_wstream_t>(size, factory, policy);
}

void nfcfs_operations_t::CreateDir(const std::string&) { Unsupported("CreateDir"); }

bool nfcfs_operations_t::IsFileExist(const std::string& path) {
  try {
    logging::trace_t scope(logging::channels::fs(), util::str_format("Checking whether file [%1] exists.", path));
    const auto file = Reach(path);
    const bool exists = file.datastore->IsFileExist(file.path);
    scope.finish_with_message(util::str_format("Is file [%1] exists: [%2].", path, exists ? "true" : "false"));
    return exists;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to check whether file [%1] exists.", path, e);
  }
}

void nfcfs_operations_t::DeleteFile(const std::string& path) {
  try {
    logging::trace_t scope(logging::channels::fs(), util::str_format("Deleting NFC object: [%1].", path));
    const auto file = Reach(path);
    file.datastore->DeleteFile(file.path);
    scope.finish_with_message("NFC object deleted.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("NfcDelete() function call failed. Object path: [%1].", path, e);
  }
}

void nfcfs_operations_t::RenameFile(const std::string&, const std::string&) { Unsupported("RenameFile"); }

backup_media_ptr_t nfcfs_operations_t::GetBackupMedia() { return std::make_shared<bmedia::nfc_bmedia_t>(); }

util::file_info_t nfcfs_operations_t::GetFileMetadata(const std::string& path) {
  logging::trace_t scope(logging::channels::fs(), util::str_format("NFS FS: getting file size for path [%1].", path));
  const auto file = Reach(path);
  const auto found = file.datastore->GetFileInfo(file.path);
  util::file_info_t info;
  if (found) info.size.set(found->get_size());
  info.meta.owner.set(0);
  info.meta.group.set(0);
  // Decimal digits of the octal rw-rw-rw-.
  info.meta.mode.set(666);
  scope.finish_ok();
  return info;
}

metadata_status_t nfcfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) { return {}; }

bool nfcfs_operations_t::TryGetSymLinkInfo(const std::string&, std::string&) { return false; }

bool nfcfs_operations_t::CreateSymLink(const std::string&, const std::string&) { Unsupported("CreateSymLink"); }

void InstallNfcFsBackend() {
  SetFsBackendMaker(fs_backend_t::nfc, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<nfcfs_operations_t>();
  });
}

}  // namespace fslib::nfcfs
