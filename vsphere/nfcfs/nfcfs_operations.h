// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/fs_operations.h"

namespace fslib::nfcfs {

// The back-end of "nfc://" paths: file contents over NFC, questions about
// files (exists, size, delete) through the vSphere web service. Keeps no
// state: every operation parses its path anew.
class nfcfs_operations_t : public fs_operations_t {
 public:
  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  // Always throws: NFC moves whole files only.
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  // Up to "NfcMaxSizeForRewritingRetry" bytes the upload is kept in memory
  // and sent again when its finish fails; larger ones go straight.
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override { return false; }
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  // Type unknown, owner 0, group 0, permissions 666, the size when the file
  // exists (a missing file is no failure here).
  util::file_info_t GetFileMetadata(const std::string& path) override;
  // Nothing is applied and nothing is reported.
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;
};

// Registers this back-end with the path factory for "nfc://" paths.
void InstallNfcFsBackend();

}  // namespace fslib::nfcfs
