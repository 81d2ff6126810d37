// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs_operations.h"

#include <exception>
#include <list>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "fs/path_factory.h"
#include "logging/channels.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/v41/nfs41_binding.h"
#include "nfs/fs/nfs4_fs_operations.h"
#include "nfs/fs/nfs4_streams.h"
#include "nfs/fs/nfs_backup_media.h"
#include "nfs/fs/nfs_dir.h"
#include "nfs/disks/nfs_disks.h"
#include "nfs/fs/nfs_fs_operations.h"
#include "nfs/nfs_item_info.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/fs/nfs_streams.h"

namespace fslib::nfs {

namespace {

using path_ptr_t = std::shared_ptr<::nfs::CNfsViPath>;

// The listing's count limit: every entry.
constexpr std::uint64_t kListAll = (std::uint64_t{1} << 60) - 1;

path_ptr_t FindShareRoot(const std::string& path) {
  return ::nfs::CNfsLibCtx::Instance()->GetShareRegister()->FindShareRoot(path);
}

// Runs `step`; a version 3 "no such file or directory" is logged and no failure.
template <class Step>
void ToleratingMissing(const std::string& path, Step&& step) {
  // The whole step is guarded, path resolving and parent lookup included, so a missing parent
  // directory counts as missing just like the item itself.
  try {
    step();
  } catch (const ::nfs::CNfsExc& e) {
    // Other statuses, such as the one for a directory that is not empty, go on to the caller. The
    // bare throw keeps the exception's own type and status.
    if (e.GetStatus() != ::nfs::kNfs3ErrNoEnt) throw;
    logging::channels::fs().warning(util::str_format("Object doesn't exist. Path: [%1]", path));
  }
}

// Any failure of `step` becomes a warning of the status.
template <class Step>
metadata_status_t MetadataStep(const std::string& path, Step&& step) {
  // The status starts without a warning and is returned that way when the step succeeds, so a
  // caller learns of a failure only by looking at the returned warnings.
  metadata_status_t status;
  try {
    step();
  } catch (const std::exception& e) {
    logging::channels::fs().warning_exc("Failed to set metadata for file [%1].", path, e);
    status.AddWarning(e.what());
  }
  return status;
}

// Being noreturn lets the bool CreateSymLink methods of both back-ends consist of this call alone,
// with no return value.
[[noreturn]] void NoSymLinks() { throw exc::runtime_exc_t("NFS does not support 'CreateSymLink'."); }

}  // namespace

// The path is kept as text and not resolved here, so a malformed or unregistered one does not fail
// the construction. It is resolved when GetClusterSize is called.
nfs_operations_t::nfs_operations_t(bool xmlPaths, std::string path) : m_xmlPaths(xmlPaths), m_path(std::move(path)) {}

// The single place where the two version 3 path forms part. Every other method works on the
// resulting CNfsViPath and need not know which form it came from.
path_ptr_t nfs_operations_t::Resolve(const std::string& path) const {
  return m_xmlPaths ? ::nfs::ParseNfsViPath(path) : FindShareRoot(path);
}

// The stream's constructor opens the file, so an open failure is thrown from this call and not
// from the first read.
file_rstream_ptr_t nfs_operations_t::OpenFile4Read(const std::string& path) {
  return std::make_shared<nfs_disk_rstream_t>(Resolve(path));
}

// The length is not used. The file must exist already: the stream is made by way of
// OpenNfsFileForUpdate, which throws for a missing one.
file_wstream_ptr_t nfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t) {
  return OpenNfsFileWStream(Resolve(path));
}

// The size is not used, so the new file is not extended in advance; CreateNfsFileWStreamOfSize is
// the variant that sets a size.
file_wstream_ptr_t nfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t, bool overwrite) {
  return CreateNfsFileWStream(Resolve(path), overwrite);
}

void nfs_operations_t::CreateDir(const std::string& path) {
  const path_ptr_t resolved = Resolve(path);
  if (resolved->IsRoot()) return;
  ::nfs::CreateNfsDirByPath(resolved);
}

void nfs_operations_t::RemoveDirRecursive(const std::string& path) {
  // Removal works on an opened parent directory plus a name, hence the split of the path. The
  // cache entry is dropped after the removal, so that a later ResolveNfsDir does not start from
  // the handle of a deleted directory.
  ToleratingMissing(path, [&] {
    const path_ptr_t resolved = Resolve(path);
    ::nfs::RemoveNfsDirRecursive(::nfs::ResolveNfsParentDir(resolved), resolved->GetName());
    ::nfs::InvalidateNfsDirCache(resolved);
  });
}

void nfs_operations_t::RemoveDir(const std::string& path, bool) {
  // A directory that still has entries is refused by the server with a status other than "no such
  // file or directory", so that failure reaches the caller.
  ToleratingMissing(path, [&] {
    const path_ptr_t resolved = Resolve(path);
    ::nfs::RemoveNfsDir(::nfs::ResolveNfsParentDir(resolved), resolved->GetName());
    ::nfs::InvalidateNfsDirCache(resolved);
  });
}

bool nfs_operations_t::IsFileExist(const std::string& path) { return ::nfs::IsNfsFileExist(Resolve(path)); }

void nfs_operations_t::DeleteFile(const std::string& path) {
  ToleratingMissing(path, [&] { ::nfs::DeleteNfsFileByPath(Resolve(path)); });
}

void nfs_operations_t::RenameFile(const std::string& oldPath, const std::string& newPath) {
  ::nfs::RenameNfsFileByPath(Resolve(oldPath), Resolve(newPath));
}

backup_media_ptr_t nfs_operations_t::GetBackupMedia() { return std::make_shared<nfs_backup_media_t>(); }

util::file_info_t nfs_operations_t::GetFileMetadata(const std::string& path) {
  return ::nfs::NfsTypeToFileType(*::nfs::GetNfsItemInfoByPath(Resolve(path)));
}

metadata_status_t nfs_operations_t::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  // Resolving, converting and the server call all run inside the step, so a bad path ends as a
  // warning too. Only the attributes of the converted item are sent, addressed by parent directory
  // and name.
  return MetadataStep(path, [&] {
    const path_ptr_t resolved = Resolve(path);
    const auto item = ::nfs::FileTypeToNfsType(resolved, info);
    ::nfs::SetNfsItemAttrs(::nfs::ResolveNfsParentDir(resolved), resolved->GetName(), item->GetAttributes());
  });
}

bool nfs_operations_t::CreateSymLink(const std::string&, const std::string&) { NoSymLinks(); }

std::uint32_t nfs_operations_t::GetClusterSize() {
  // GetRoot drops everything below the share, so the answer belongs to the share and the item
  // named by m_path is not looked up.
  const auto root = ::nfs::ResolveNfsDir(Resolve(m_path)->GetRoot());
  return ::nfs::Nfs3GetFsInfo(root->GetSession(), root->GetHandle()).rtpref;
}

std::vector<util::file_info_t> nfs_operations_t::EnumerateDirectoryContent(const std::string& folderPath) {
  // With kListAll as the limit a single call takes the whole listing, so `end` is passed for the
  // signature and not examined. Items that failed were logged and skipped, so the result can hold
  // fewer entries than the directory.
  std::list<std::shared_ptr<::nfs::CNfsItemInfo>> items;
  bool end = false;
  ::nfs::EnumerateNfsDir(::nfs::ResolveNfsDir(Resolve(folderPath)), kListAll, items, end);
  std::vector<util::file_info_t> result;
  result.reserve(items.size());
  for (const auto& item : items) result.push_back(::nfs::NfsTypeToFileType(*item));
  return result;
}

std::string nfs_operations_t::MergePath(const std::string& folderPath, const std::string& name) {
  return Resolve(folderPath)->Append(name)->ToString();
}

file_item_ptr_t nfs_operations_t::CreateNewFileItem(const std::string& path) {
  // An existing file is replaced, as the item is made through CreateNfsFileWStream with overwrite
  // set.
  return CreateNewNfsFileItem(Resolve(path));
}

file_item_ptr_t nfs_operations_t::OpenFileItem4Read(const std::string& path) {
  return OpenNfsFileItem4Read(Resolve(path));
}

file_item_ptr_t nfs_operations_t::OpenFileItem4Write(const std::string& path) {
  return OpenNfsFileItem4Write(Resolve(path));
}

file_rstream_ptr_t nfs4_operations_t::OpenFile4Read(const std::string& path) {
  return std::make_shared<nfs4_file_rstream_t>(FindShareRoot(path));
}

file_wstream_ptr_t nfs4_operations_t::OpenFile4Write(const std::string& path, std::uint64_t) {
  return OpenNfs4FileWStream(FindShareRoot(path));
}

file_wstream_ptr_t nfs4_operations_t::CreateNewFile(const std::string& path, std::uint64_t, bool overwrite) {
  return CreateNfs4FileWStream(FindShareRoot(path), overwrite);
}

// Unlike the version 3 method there is no early return for the root; the path is handed on
// whatever it names.
void nfs4_operations_t::CreateDir(const std::string& path) { ::nfs::CreateNfs4Dir(FindShareRoot(path)); }

void nfs4_operations_t::RemoveDirRecursive(const std::string& path) {
  ::nfs::RemoveNfs4DirRecursive(FindShareRoot(path));
}

// Without force the call is the same one DeleteFile makes, since REMOVE in NFSv4 serves files and
// directories alike. ToleratingMissing is not used here because it recognises the version 3 status
// only, so a missing directory is a failure.
void nfs4_operations_t::RemoveDir(const std::string& path, bool force) {
  const path_ptr_t resolved = FindShareRoot(path);
  if (force)
    ::nfs::RemoveNfs4DirRecursive(resolved);
  else
    ::nfs::DeleteNfs4File(resolved);
}

bool nfs4_operations_t::IsFileExist(const std::string& path) { return ::nfs::IsNfs4FileExist(FindShareRoot(path)); }

void nfs4_operations_t::DeleteFile(const std::string& path) { ::nfs::DeleteNfs4File(FindShareRoot(path)); }

void nfs4_operations_t::RenameFile(const std::string& oldPath, const std::string& newPath) {
  const path_ptr_t from = FindShareRoot(oldPath);
  const path_ptr_t to = FindShareRoot(newPath);
  // The session is that of the source, and the target contributes only its path within the share.
  // Both paths therefore have to lie on the same share.
  const std::uint32_t session = ::nfs::GetNfs4Session(*from);
  ::nfs::GetNfsCitiInstance()->RenameNfsItem(session, from->GetPath(), to->GetPath());
}

backup_media_ptr_t nfs4_operations_t::GetBackupMedia() { return std::make_shared<nfs_backup_media_t>(); }

util::file_info_t nfs4_operations_t::GetFileMetadata(const std::string& path) {
  return ::nfs::NfsTypeToFileType(*::nfs::GetNfs4FileInfo(FindShareRoot(path)));
}

metadata_status_t nfs4_operations_t::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  // As in the version 3 back-end, resolving is part of the step, so an unregistered share root
  // also becomes a warning.
  return MetadataStep(path, [&] {
    const path_ptr_t resolved = FindShareRoot(path);
    ::nfs::SetNfs4FileMetadata(resolved, *::nfs::FileTypeToNfsType(resolved, info));
  });
}

bool nfs4_operations_t::CreateSymLink(const std::string&, const std::string&) { NoSymLinks(); }

std::vector<util::file_info_t> nfs4_operations_t::EnumerateDirectoryContent(const std::string& folderPath) {
  std::vector<::nfs::ItemInfoPtr> items;
  ::nfs::EnumerateNfs4Directory(FindShareRoot(folderPath), items);
  std::vector<util::file_info_t> result;
  result.reserve(items.size());
  for (const auto& item : items) result.push_back(::nfs::NfsTypeToFileType(*item));
  return result;
}

std::string nfs4_operations_t::MergePath(const std::string& folderPath, const std::string& name) {
  return FindShareRoot(folderPath)->Append(name)->ToString();
}

file_item_ptr_t nfs4_operations_t::CreateNewFileItem(const std::string& path) {
  return CreateNewNfs4FileItem(FindShareRoot(path));
}

file_item_ptr_t nfs4_operations_t::OpenFileItem4Read(const std::string& path) {
  return OpenNfs4FileItem4Read(FindShareRoot(path));
}

file_item_ptr_t nfs4_operations_t::OpenFileItem4Write(const std::string& path) {
  return OpenNfs4FileItem4Write(FindShareRoot(path));
}

// Call this before NFS paths are opened through the path factory. The makers capture nothing, and
// each call of one builds a new back-end object.
void InstallNfsFsBackends() {
  SetFsBackendMaker(fs_backend_t::nfs, [](const fs_operations_params_t& params) -> fs_operations_ptr_t {
    // The flag selects the XML path form; the factory's path is kept for GetClusterSize.
    return std::make_shared<nfs_operations_t>(true, params.path);
  });
  SetFsBackendMaker(fs_backend_t::nfs3, [](const fs_operations_params_t& params) -> fs_operations_ptr_t {
    // The same class with the flag off, so paths are looked up under the registered share roots.
    return std::make_shared<nfs_operations_t>(false, params.path);
  });
  // The parameters are ignored: this back-end holds no path, and its cluster size is a constant.
  SetFsBackendMaker(fs_backend_t::nfs41, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<nfs4_operations_t>();
  });
  ::nfs::InstallNfsDiskBackend();
}

}  // namespace fslib::nfs
