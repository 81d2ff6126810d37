// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "fs/fs_operations.h"

namespace fslib::httpfs {

// True when the first nine characters are "viHttp://", ASCII case ignored.
bool IsViHttpPath(const std::string& path);

// The text after "viHttp://": one element
//   <urlSpec viConnId="..." datastore="..." datacenter="..." path="..."/>
// whose values are UTF-8; the path is the item's datastore-browser path
// (what precedes the query).
struct vi_http_url_spec_t {
  explicit vi_http_url_spec_t(const std::string& path);

  std::string connectionName;
  std::wstring datastore;
  std::wstring datacenter;
  std::wstring itemPath;
};

// Whole files on a vSphere datastore through the host's datastore browser:
// downloads by GET, uploads by PUT, with the host, credentials and
// thumbprint of the vSphere connection the path names. It cannot list,
// make folders, delete, rename or set metadata. No state: every operation
// parses its path again.
class vi_httpfs_operations_t : public fs_operations_t {
 public:
  // Small configuration files come into memory, anything else as a stream.
  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  // The overwrite flag is not looked at: a PUT replaces.
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  // Always true, without a request: a missing file shows when it is read.
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return false; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  // A record that knows nothing, without a request.
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string&, std::string&) override { return false; }
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
};

// Whether the item is read in one piece into memory (descriptors and
// configuration files) rather than streamed.
bool IsViHttpOneShotItem(const std::wstring& itemPath);

// Registers this back-end with the path factory for "viHttp://" paths;
// until then they fail with the factory's "not available" line. Must not
// overlap factory calls.
void InstallViHttpFsBackend();

}  // namespace fslib::httpfs
