// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/fs_operations.h"

namespace fslib::blobfs {

class BlobCreater;
class CBlobFsConnnection;

// A write-only back-end that turns file operations into blob records
// (fs/blob/blob_creater.h) instead of files: creating a file, writing its
// bytes, creating a folder and setting metadata each become a record. The
// back-end owns the record collector; the last blob is written when the
// back-end and every stream it made are gone. All users of one prefix share
// one back-end (through the blob registry), but the collector has no lock:
// they must not write at the same time.
class blobfs_operations_t : public fs_operations_t {
 public:
  explicit blobfs_operations_t(std::shared_ptr<CBlobFsConnnection> connection);
  ~blobfs_operations_t() override;

  file_rstream_ptr_t OpenFile4Read(const std::string& path) override;
  file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) override;
  file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) override;
  file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) override;
  // The size is not recorded; the overwrite flag is.
  file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) override;
  void CreateDir(const std::string& path) override;
  // Always false: a blob store cannot be asked what it holds.
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  bool IsRenameSupported() override;
  void RenameFile(const std::string& oldPath, const std::string& newPath) override;
  backup_media_ptr_t GetBackupMedia() override;
  // An empty description.
  util::file_info_t GetFileMetadata(const std::string& path) override;
  metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) override;
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override;
  bool CreateSymLink(const std::string& linkPath, const std::string& target) override;

  const std::shared_ptr<CBlobFsConnnection>& GetConnection() const { return m_connection; }
  // Writes the records collected so far as a blob file, so that a caller
  // learns of a failure that the final write at destruction could only log.
  void FlushBlob();

 private:
  std::shared_ptr<CBlobFsConnnection> m_connection;
  std::shared_ptr<BlobCreater> m_creater;
};

// One file written as blob records; the stream holds the collector, so the
// collector outlives the back-end while a stream is open.
class blobfs_file_wstream_t : public file_wstream_t {
 public:
  // Puts the create-file record for `blobName`.
  blobfs_file_wstream_t(std::shared_ptr<BlobCreater> creater, std::string blobName, bool overwrite);

  // The position of the next data record; the result carries no meaning.
  std::uint64_t Seek(std::uint64_t offset) override;
  // One data record (split by the collector beyond 30 MiB) at the position.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  // The blob name (the path without its prefix).
  std::string GetPath() const override;
  void Flush() override {}
  void Close(const finalize_arg_t& finalizeArg) override { Flush(); }

 private:
  std::uint64_t m_position = 0;
  std::shared_ptr<BlobCreater> m_creater;
  std::string m_blobName;
};

// The text up to and including the first "://"; false when there is none.
bool GetPathPrefix(const std::string& path, std::string& prefix);
// The text after the first "://"; false when there is none.
bool GetBlobName(const std::string& path, std::string& name);

// The process-wide blob registry: back-ends by prefix (exact case, ending
// in "://"). It has no lock: fill and empty it while no other thread opens
// paths.
bool IsBlobFsPath(const std::string& path);
// "Invalid prefix in fs_path [%1]" / "Cannot find fs_operation object by prefix [%1]."
fs_operations_ptr_t GetByPrefix(const std::string& path);
// Drops the registry's reference; "Cannot find prefix [%1]." when absent.
void CloseByPrefix(const std::string& path);
// Registers `operations` under `prefix`, which must end in "://"
// ("Blob prefix [%1] must end with ://."); an earlier entry is replaced.
void RegisterByPrefix(const std::string& prefix, fs_operations_ptr_t operations);

}  // namespace fslib::blobfs
