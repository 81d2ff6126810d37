// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacierfs/glacierfs_operations.h"

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_client_registry.h"
#include "cloud/glacierfs/glacierfs_file_streams.h"
#include "cloud/glacierfs/glacierfs_path.h"
#include "core/exc/exceptions.h"
#include "core/util/file_info.h"
#include "fs/metadata_status.h"

namespace fslib::amazon_glacier_restfs {

file_rstream_ptr_t amazon_glacier_restfs_operations_t::OpenFile4Read(const std::string& path) {
  return std::make_shared<amazon_glacier_restfs_file_rstream_t>(path);
}

file_rstream_ptr_t amazon_glacier_restfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t amazon_glacier_restfs_operations_t::OpenDisk4Read(const std::string& diskPath) {
  throw exc::runtime_exc_t("Amazon Glacier Rest API FS doesn't support disk operations. Disk path: [%1]", diskPath);
}

file_wstream_ptr_t amazon_glacier_restfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t length) {
  return std::make_shared<amazon_glacier_restfs_file_wstream_t>(path, length);
}

file_wstream_ptr_t amazon_glacier_restfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size,
                                                                     bool) {
  return OpenFile4Write(path, size);
}

void amazon_glacier_restfs_operations_t::CreateDir(const std::string& path) {
  throw exc::runtime_exc_t("Amazon Glacier Rest API FS doesn't support folder operations. Folder path: [%1]", path);
}

bool amazon_glacier_restfs_operations_t::IsFileExist(const std::string&) { return true; }

void amazon_glacier_restfs_operations_t::DeleteFile(const std::string& path) {
  const amazon_glacier_restfs_path_t parsed = ParseAmazonGlacierRestApiPath(path, false);
  const auto client = amazon_rest::glacier::GetGlacierClientRegistry().CreateClient(parsed.client_id);
  client->DeleteArchive(parsed.vault_name, parsed.target_id).wait();
}

bool amazon_glacier_restfs_operations_t::IsRenameSupported() { return false; }

void amazon_glacier_restfs_operations_t::RenameFile(const std::string& oldPath, const std::string& newPath) {
  throw exc::runtime_exc_t(
      "Amazon Glacier Rest API FS doesn't support rename operation. Current path: [%1], new path: [%2]", oldPath,
      newPath);
}

backup_media_ptr_t amazon_glacier_restfs_operations_t::GetBackupMedia() {
  throw exc::runtime_exc_t("Amazon Glacier Rest API FS doesn't support backup media");
}

util::file_info_t amazon_glacier_restfs_operations_t::GetFileMetadata(const std::string&) {
  throw exc::runtime_exc_t("Amazon Glacier Rest API FS doesn't support file metadata");
}

metadata_status_t amazon_glacier_restfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) {
  return {};
}

bool amazon_glacier_restfs_operations_t::TryGetSymLinkInfo(const std::string&, std::string&) { return false; }

bool amazon_glacier_restfs_operations_t::CreateSymLink(const std::string& linkPath, const std::string& target) {
  throw exc::runtime_exc_t(
      "Amazon Glacier Rest API FS doesn't support symlink creation. Link path: [%1], content: [%2]", linkPath, target);
}

std::vector<util::file_info_t> amazon_glacier_restfs_operations_t::EnumerateDirectoryContent(
    const std::string& folderPath) {
  throw exc::runtime_exc_t("Amazon Glacier Rest API FS doesn't support directory content enumeration. Path: [%1]",
                           folderPath);
}

std::string amazon_glacier_restfs_operations_t::MergePath(const std::string& folderPath, const std::string&) {
  amazon_glacier_restfs_path_t merged = ParseAmazonGlacierRestApiPath(folderPath, true);
  merged.target_id = util::guid_to_astr(util::guid_t::create_new());
  return SerializeAmazonGlacierRestApiPath(merged);
}

}  // namespace fslib::amazon_glacier_restfs
