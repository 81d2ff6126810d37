// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboostfs_operations.h"

#include <list>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "ddboost/ddboost_items.h"
#include "ddboost/ddboost_path.h"
#include "ddboost/ddboost_storage.h"
#include "ddboost/ddboostfs_backup_media.h"
#include "ddboost/ddboostfs_streams.h"
#include "fs/path_factory.h"

namespace fslib::ddboostfs {

namespace {

// Everything but the name, which the caller converts as its interface wants.
util::file_info_t ToFileInfo(const ddboost::CFsItemInfo& item, std::string name) {
  util::file_info_t info;
  info.type.set(item.isDirectory ? util::file_type_t::directory : util::file_type_t::file);
  info.name.set(std::move(name));
  info.size.set(item.size);
  info.meta.creation_time = util::CDateTime(static_cast<std::int64_t>(item.times[0]));
  info.meta.modification_time = util::CDateTime(static_cast<std::int64_t>(item.times[0]));
  info.meta.access_time = util::CDateTime(static_cast<std::int64_t>(item.times[2]));
  return info;
}

}  // namespace

file_rstream_ptr_t ddboostfs_operations_t::OpenFile4Read(const std::string& path) {
  return std::make_shared<ddboostfs_file_rstream_t>(ParseDDBoostFsPath(path));
}

file_rstream_ptr_t ddboostfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t ddboostfs_operations_t::OpenDisk4Read(const std::string& diskPath) {
  throw exc::runtime_exc_t("DDBoost FS doesn't support disk operations. Disk path: [%1].", diskPath);
}

file_wstream_ptr_t ddboostfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t length) {
  return OpenDDBoostFileWStream(ParseDDBoostFsPath(path), length, m_dsp);
}

file_wstream_ptr_t ddboostfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) {
  return CreateDDBoostFileWStream(ParseDDBoostFsPath(path), size, overwrite, m_dsp);
}

void ddboostfs_operations_t::CreateDir(const std::string& path) {
  ddboost::storage::CreateDirectory(ParseDDBoostFsPath(path));
}

void ddboostfs_operations_t::RemoveDirRecursive(const std::string& path) {
  ddboost::storage::RemoveDirectoryRecursively(ParseDDBoostFsPath(path), kRemoveDirRecursiveTimeoutSec);
}

void ddboostfs_operations_t::RemoveDir(const std::string& path, bool force) {
  if (force) {
    ddboost::storage::RemoveDirectoryRecursively(ParseDDBoostFsPath(path), kRemoveDirForcedTimeoutSec);
  } else {
    ddboost::storage::RemoveDirectory(ParseDDBoostFsPath(path));
  }
}

bool ddboostfs_operations_t::IsFileExist(const std::string& path) {
  return ddboost::storage::IsExist(ParseDDBoostFsPath(path));
}

void ddboostfs_operations_t::DeleteFile(const std::string& path) {
  ddboost::storage::RemoveFile(ParseDDBoostFsPath(path));
}

void ddboostfs_operations_t::RenameFile(const std::string& oldPath, const std::string& newPath) {
  ddboost::storage::RenameFile(ParseDDBoostFsPath(oldPath), ParseDDBoostFsPath(newPath));
}

backup_media_ptr_t ddboostfs_operations_t::GetBackupMedia() { return std::make_shared<ddboostfs_backup_media_t>(m_dsp); }

util::file_info_t ddboostfs_operations_t::GetFileMetadata(const std::string& path) {
  const auto item = ddboost::storage::GetItemInfo(ParseDDBoostFsPath(path));
  return ToFileInfo(*item, util::wstr_to_mbstr(item->path->GetName()));
}

metadata_status_t ddboostfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) { return {}; }

bool ddboostfs_operations_t::TryGetSymLinkInfo(const std::string&, std::string&) { return false; }

bool ddboostfs_operations_t::CreateSymLink(const std::string&, const std::string&) {
  throw exc::runtime_exc_t("Not supported.");
}

std::vector<util::file_info_t> ddboostfs_operations_t::EnumerateDirectoryContent(const std::string& folderPath) {
  std::list<std::shared_ptr<ddboost::CFsItemInfo>> items;
  ddboost::storage::EnumerateDirectory(ParseDDBoostFsPath(folderPath), kDDBoostFsEnumerationLimit, items);
  std::vector<util::file_info_t> infos;
  infos.reserve(items.size());
  for (const auto& item : items) infos.push_back(ToFileInfo(*item, util::wstr_to_utf8(item->path->GetName())));
  return infos;
}

std::string ddboostfs_operations_t::MergePath(const std::string& folderPath, const std::string& name) {
  return util::fs_join_path(folderPath, name, "/");
}

file_item_ptr_t ddboostfs_operations_t::CreateNewFileItem(const std::string& path) {
  return CreateNewDDBoostFileItem(path, m_dsp);
}

file_item_ptr_t ddboostfs_operations_t::OpenFileItem4Read(const std::string& path) {
  return OpenDDBoostFileItem4Read(path);
}

file_item_ptr_t ddboostfs_operations_t::OpenFileItem4Write(const std::string& path) {
  return OpenDDBoostFileItem4Write(path, m_dsp);
}

void InstallDDBoostFsBackend() {
  SetFsBackendMaker(fs_backend_t::ddboost, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<ddboostfs_operations_t>(true);
  });
}

}  // namespace fslib::ddboostfs
