// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

namespace fslib::relative {

// Maps a path in its registered form to the location it names, or throws;
// the path factory hands its own (fslib::ResolveFsPath), which maps through
// the runtime context's tables at each call.
using path_resolver_t = std::function<std::string(const std::string& path)>;

// Serves paths in their registered form (a prefix of the runtime context's
// path prefix table, or an NFS path with a local mount) on the location
// they map to. Every path is mapped again at each call, so the wrapper
// follows changes of the table and holds no mapped path. No state of its
// own: two threads may use one wrapper at once.
class relative_fs_operations : public fs_operations_t {
 public:
  relative_fs_operations(fs_operations_ptr_t inner, path_resolver_t resolver);

  static std::string GetPathPrefix() { return "RelativePath://"; }
  // The path as the resolver maps it.
  std::string ResolvePath(const std::string& path) const;

  const fs_operations_ptr_t& GetInner() const { return m_inner; }

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  // Mapped as well: the registered form names no file of the inner back-end.
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  bool IsAvailable() override;
  void CreateDir(const std::string& path) override;
  void RemoveDirRecursive(const std::string& path) override;
  void RemoveDir(const std::string& path, bool force) override;
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override;
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  // False, the inner back-end not asked: links are not followed through a mapping.
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  // "Not supported."
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
  char GetDelimiter() override;
  std::uint32_t GetClusterSize() override;
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath) override;
  // Handed on unmapped.
  std::string MergePath(const std::string& folderPath, const std::string& name) override;
  file_item_ptr_t CreateNewFileItem(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Read(const std::string& path) override;
  file_item_ptr_t OpenFileItem4Write(const std::string& path) override;

 private:
  fs_operations_ptr_t m_inner;
  const path_resolver_t m_resolver;
};

}  // namespace fslib::relative
