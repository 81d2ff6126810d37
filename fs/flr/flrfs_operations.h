// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fs/flr/flr_context.h"
#include "fs/fs_operations.h"

namespace fslib {

// The process-wide file-level-restore mapping table, made empty on first use.
std::shared_ptr<CFLRContext> GetProcessFLRContext();

// How the view makes the host back-end it reads through: the host back-end
// by default; tests replace it. Returns the previous maker; an empty one
// uninstalls.
using flr_host_maker_t = std::function<fs_operations_ptr_t()>;
flr_host_maker_t SetFlrHostMaker(flr_host_maker_t maker);

// The read-only view of a backed-up machine's files: "FlrFS://" + a path
// on the mounted file system, turned into a host path by the mapping
// table and read through a host back-end. Every change is refused.
//
// Symbolic links are followed inside the view only: a link's target is
// taken as a path of the mounted file system (a relative one against the
// link's folder), mapped again, and the file finally opened must lie
// beneath the real folder of the rule that mapped it. A target that climbs
// above the mounted root, or a real path that leaves its rule's folder
// through a link, is refused.
class flrfs_operations_t : public fs_operations_t {
 public:
  // The installed host back-end and the process-wide table.
  flrfs_operations_t();
  flrfs_operations_t(fs_operations_ptr_t host, std::shared_ptr<CFLRContext> context);

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override;
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  // An absolute target comes back as the real path it maps to.
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;

  // The real path of an "FlrFS://" path.
  std::string MapToRealPath(const std::string& path);

 private:
  struct mapped_t {
    std::string real;
    std::string ruleRoot;
  };
  mapped_t MapFlrPath(const std::string& path);
  // A path of the mounted file system to its real path.
  mapped_t MapMounted(const std::string& mountedPath, bool log);
  bool TryGetLink(const std::string& path, std::string& target, mapped_t* remapped);

  fs_operations_ptr_t m_host;
  std::shared_ptr<CFLRContext> m_context;
};

}  // namespace fslib
