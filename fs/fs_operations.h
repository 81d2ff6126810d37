// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/file_info.h"
#include "fs/backup_media.h"
#include "fs/file_item.h"
#include "fs/file_streams.h"
#include "fs/metadata_status.h"

namespace fslib {

// File access by path, whatever holds the file. A path carries its
// back-end prefix ("MemFs://", "FlrFS://", none for host paths); a back-end
// takes its prefix off itself. Every failure is thrown; back-ends add a line
// naming the operation and the path to what fails beneath them.
//
// Back-end objects hold no shared state of their own and are fresh per
// factory call; what several objects share guards itself.
//
// The base bodies: IsAvailable answers true, RemoveDir calls DeleteFile,
// IsDirExist calls IsFileExist; the operations the base does not implement
// throw exc::CNotImplExc for "fs_operations_t" and the operation's name.
class fs_operations_t {
 public:
  fs_operations_t() = default;
  fs_operations_t(const fs_operations_t&) = delete;
  fs_operations_t& operator=(const fs_operations_t&) = delete;
  virtual ~fs_operations_t() = default;

  virtual file_rstream_ptr_t OpenFile4Read(const std::string& path) = 0;
  // Keeps other writers out of the file while the stream is open, where
  // the back-end can (the host back-end takes an exclusive lock).
  virtual file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& path) = 0;
  virtual file_rstream_ptr_t OpenDisk4Read(const std::string& diskPath) = 0;
  // An existing file opened for update, its length set to `length`.
  virtual file_wstream_ptr_t OpenFile4Write(const std::string& path, std::uint64_t length) = 0;
  // A new file of the requested size; an existing file fails the call with
  // exc::CAlreadyExistsExc unless `overwrite` is set.
  virtual file_wstream_ptr_t CreateNewFile(const std::string& path, std::uint64_t size, bool overwrite) = 0;
  virtual bool IsAvailable();
  virtual void CreateDir(const std::string& path) = 0;
  virtual void RemoveDirRecursive(const std::string& path);
  // Without force only an empty folder; with force the folder and all it holds.
  virtual void RemoveDir(const std::string& path, bool force);
  virtual bool IsFileExist(const std::string& path) = 0;
  virtual bool IsDirExist(const std::string& path);
  virtual void DeleteFile(const std::string& path) = 0;
  virtual bool IsRenameSupported() = 0;
  // Fails when IsRenameSupported answers false.
  virtual void RenameFile(const std::string& oldPath, const std::string& newPath) = 0;
  virtual backup_media_ptr_t GetBackupMedia() = 0;
  virtual util::file_info_t GetFileMetadata(const std::string& path) = 0;
  // Applies what it can; what it could not apply is in the returned status
  // (a back-end that refuses the operation as a whole throws).
  virtual metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& path) = 0;
  // True when the path is a symbolic link, `target` then filled in; else
  // false with `target` untouched.
  virtual bool TryGetSymLinkInfo(const std::string& path, std::string& target) = 0;
  virtual bool CreateSymLink(const std::string& linkPath, const std::string& target) = 0;
  virtual char GetDelimiter();
  // The allocation unit in bytes.
  virtual std::uint32_t GetClusterSize();
  // One record per entry, "." and ".." excluded, each read from the entry's
  // full path; an entry whose description cannot be read is left out.
  virtual std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& folderPath);
  // Strips "\", "/" and "|" from the end of the folder and the start of the
  // name and joins them with one separator.
  virtual std::string MergePath(const std::string& folderPath, const std::string& name);
  // Fails when the file exists.
  virtual file_item_ptr_t CreateNewFileItem(const std::string& path);
  virtual file_item_ptr_t OpenFileItem4Read(const std::string& path);
  virtual file_item_ptr_t OpenFileItem4Write(const std::string& path);
};

using fs_operations_ptr_t = std::shared_ptr<fs_operations_t>;

// The join MergePath describes, with `delimiter` between the parts; for
// back-ends that implement MergePath.
std::string MergePathWith(const std::string& folderPath, const std::string& name, char delimiter);

}  // namespace fslib
