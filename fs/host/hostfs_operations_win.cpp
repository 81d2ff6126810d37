// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's half of the host back-end: records from the Windows
// attributes and times, no owner, mode, ACLs or links. Paths arrive in the
// long-path form through the path-fixing wrapper.
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/file_info.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/win/file_meta.h"
#include "core/win/file_security.h"
#include "core/win/filesys.h"
#include "core/win/volume_info.h"
#include "core/win/windows_api.h"
#include "core/win/win_fs_search.h"
#include "fs/host/hostfs_meta_step.h"
#include "fs/host/hostfs_operations.h"
#include "fs/host/win/path_fix_wrap.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::hostfs {

std::uint32_t hostfs_operations_t::GetClusterSizeOf(const std::string& path) {
  try {
    const std::wstring root = win::GetVolumeMountPoint(util::utf8_to_wstr(path));
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    if (!::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
      throw exc::win_sys_exc_t("Failed to get the volume's geometry. Path: [%1]", path,
                               static_cast<std::int32_t>(::GetLastError()));
    }
    const std::uint64_t size = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    if (size == 0 || size > UINT32_MAX) throw exc::runtime_exc_t("The volume reports no usable cluster size.");
    return static_cast<std::uint32_t>(size);
  } catch (const std::exception& e) {
    logging::channels::fs().warning_exc("Failed to get cluster size, use default value (64kb). Path: [%1]", path, e);
    return kClusterSize;
  }
}

// The system's own folder creation, which takes the long-path form the wrapper hands over.
void hostfs_operations_t::CreateDir(const std::string& path) {
  util::filesys::CreateDirectories(util::utf8_to_wstr(path));
}

void hostfs_operations_t::RenameFile(const std::string& from, const std::string& to) { win::RenameFile(from, to); }

util::file_info_t hostfs_operations_t::GetFileMetadata(const std::string& path) {
  util::file_info_t info;
  try {
    util::filesys::GetFileInfo(info, path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get file info for file  [%1].", path, e);
  }
  // Without its security descriptor the file is still described.
  try {
    util::filesys::SaveFileSecurity(path, info.meta.security);
  } catch (const std::exception& e) {
    info.meta.security.clear();
    logging::channels::fs().warning_exc("Failed to get Acl for file [%1].", path, e);
  }
  return info;
}

fslib::metadata_status_t hostfs_operations_t::SetFileMetadata(const util::file_info_t& info, const std::string& path) {
  fslib::metadata_status_t status;
  // The times and the attribute word in one step; its own failures carry
  // "Can't apply meta for file [%1]." already. A record that cannot be
  // applied (no valid times, no file) applies nothing.
  try {
    util::filesys::ApplyFileMeta(info, path);
  } catch (const std::exception& e) {
    logging::channels::fs().warning_exc("Failed to set metadata for file [%1].", path, e);
    status.AddWarning(e.what());
    return status;
  }
  if (!info.meta.security.empty()) {
    ApplyMetaStep(status, path, [&] { util::filesys::RestoreFileSecurity(path, info.meta.security); });
  }
  return status;
}

bool hostfs_operations_t::TryGetSymLinkInfo(const std::string&, std::string&) { return false; }

bool hostfs_operations_t::CreateSymLink(const std::string&, const std::string&) {
  throw exc::runtime_exc_t("Not supported.");
}

std::vector<util::file_info_t> hostfs_operations_t::EnumerateDirectoryContent(const std::string& path) {
  logging::trace_t trace(logging::channels::fs(), util::str_format("Enumerating directory [%1]", path));
  std::vector<util::file_info_t> result;
  try {
    // The search takes a missing folder for an empty one; a listing of a missing folder fails, as on Linux.
    if (!util::filesys::FolderExists(util::utf8_to_wstr(path))) {
      throw exc::win_sys_exc_t("Folder [%1] does not exist.", path, ERROR_PATH_NOT_FOUND);
    }
    const std::wstring mask = util::utf8_to_wstr(util::filesys::JoinPath(path, "*"));
    win_fs_search search(mask, win_fs_search::kUtf8Compatible);
    if (const std::uint32_t error = search.GetError()) {
      throw exc::win_sys_exc_t("Failed to list folder [%1].", path, static_cast<std::int32_t>(error));
    }
    for (; search.IsValid(); search.Next()) {
      const std::wstring name = search.GetName();
      if (name == L"." || name == L"..") continue;
      try {
        util::file_info_t info;
        util::filesys::FileInfoFromFindData(info, search.GetData());
        result.push_back(std::move(info));
      } catch (const std::exception& e) {
        logging::channels::fs().warning_exc("Failed to get info for item [%1]",
                                 util::filesys::JoinPath(path, util::wstr_to_utf8(name)), e);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate directory content [%1]", path, e);
  }
  trace.finish_ok();
  return result;
}

fs_operations_ptr_t WrapHostFs(fs_operations_ptr_t host) { return std::make_shared<CWinPathFixWrap>(std::move(host)); }

}  // namespace fslib::hostfs
