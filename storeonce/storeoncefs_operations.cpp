// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeoncefs_operations.h"

#include <exception>
#include <set>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "fs/path_factory.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_item_info.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"
#include "storeonce/storeoncefs_backup_media.h"
#include "storeonce/storeoncefs_streams.h"

namespace fslib::storeoncefs {
namespace {

const logging::channel_t& FsLog() { return logging::channels::storeonce(); }

// Splits the 64-bit value into the two halves of a FILETIME: 0x0000000100000002 gives a low part
// of 2 and a high part of 1.
util::CDateTime FromFiletime(std::uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<std::uint32_t>(value);
  time.dwHighDateTime = static_cast<std::uint32_t>(value >> 32);
  return util::CDateTime(time);
}

// The name is only the last component of the item's path, so a caller that needs the full path
// must join it to the folder again. `time2` fills both the modification and the access time.
util::file_info_t FileInfoOf(const storeonce::CFsItemInfo& item) {
  util::file_info_t info;
  info.type.set(util::file_type_t::file);
  info.name.set(util::wstr_to_mbstr(storeonce::CStoreOncePath::Parse(item.path)->GetFileName()));
  info.size.set(item.size);
  info.meta.creation_time = FromFiletime(item.time1);
  info.meta.modification_time = FromFiletime(item.time2);
  info.meta.access_time = FromFiletime(item.time2);
  return info;
}

// A directory has no object of its own to ask, so its entry is made from the path alone: size 0
// and no times set.
util::file_info_t DirectoryInfoOf(const storeonce::CStoreOncePath& path) {
  util::file_info_t info;
  info.type.set(util::file_type_t::directory);
  info.name.set(util::wstr_to_mbstr(path.GetFileName()));
  info.size.set(0);
  return info;
}

}  // namespace

file_rstream_ptr_t storeoncefs_operations_t::OpenFile4Read(const std::string& path) {
  return std::make_shared<storeoncefs_file_rstream_t>(ParseFsPath(path));
}

// Gives the same stream as OpenFile4Read; nothing extra is requested about sharing.
file_rstream_ptr_t storeoncefs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t storeoncefs_operations_t::OpenDisk4Read(const std::string& diskPath) {
  throw exc::runtime_exc_t(
      util::str_format("HPStoreOnce FS doesn't support disk operations. Disk path: [%1].", diskPath));
}

// Opens an object for update and only ever shortens it. For an object of 1000 bytes, a length of
// 400 cuts it to 400, 1000 leaves it alone, and 1500 leaves it at 1000 with a line in the log.
file_wstream_ptr_t storeoncefs_operations_t::OpenFile4Write(const std::string& pathText, std::uint64_t length) {
  const auto path = ParseFsPath(pathText);
  const std::string log = path->ToLogText();
  logging::trace_fail_t scope(
      FsLog(), util::str_format("Opening existing file [%1] for update. Requested length of the file is [%2] bytes.",
                                log, util::to_str(length)));
  try {
    // The check is needed because opening for writing is also how CreateNewFileItem makes a new
    // object; without it a mistyped path could produce a file instead of an error.
    if (!storeonce::IsFileExist(path)) {
      throw exc::runtime_exc_t(util::str_format_numbered("StoreOnce file '%1' not found.", log));
    }
    auto file = storeonce::OpenFile4Write(path);
    const std::uint64_t size = file->GetSize();
    if (length < size) {
      file->SetSize(length);
    } else if (length > size) {
      FsLog().info("Inserting sparse data on StoreOnce was disabled");
    }
    // The stream gets a length of 0 here, whereas CreateWriteStream hands it the requested length.
    // Any cut to size has already been made above.
    auto stream = std::make_shared<storeoncefs_file_wstream_t>(path, std::move(file), 0);
    scope.finish_quietly();
    return stream;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file [%1].", log, e);
  }
}

file_wstream_ptr_t storeoncefs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size,
                                                           bool overwrite) {
  return CreateWriteStream(path, size, overwrite);
}

// Succeeds without touching the store. The directory shows up in a listing once some object's key
// begins with it.
void storeoncefs_operations_t::CreateDir(const std::string&) {}

void storeoncefs_operations_t::RemoveDirRecursive(const std::string& path) {
  storeonce::DeleteDirectory(ParseFsPath(path));
}

// With `force` everything below the path is deleted without an emptiness check. Otherwise a
// directory with content is an error, and an empty one needs no work because no object stands for
// it.
void storeoncefs_operations_t::RemoveDir(const std::string& path, bool force) {
  if (force) return RemoveDirRecursive(path);
  if (!storeonce::IsDirectoryEmpty(ParseFsPath(path))) {
    throw exc::runtime_exc_t(util::str_format("StoreOnce directory not empty. Path: [%1]", path));
  }
}

bool storeoncefs_operations_t::IsFileExist(const std::string& path) {
  return storeonce::IsFileExist(ParseFsPath(path));
}

void storeoncefs_operations_t::DeleteFile(const std::string& path) { storeonce::DeleteFile(ParseFsPath(path)); }

void storeoncefs_operations_t::RenameFile(const std::string&, const std::string&) {
  throw exc::runtime_exc_t("Rename file operation is not implemented on StoreOnce platform.");
}

backup_media_ptr_t storeoncefs_operations_t::GetBackupMedia() { return std::make_shared<storeoncefs_backup_media_t>(); }

util::file_info_t storeoncefs_operations_t::GetFileMetadata(const std::string& path) {
  return FileInfoOf(*storeonce::GetFileInfo(ParseFsPath(path)));
}

metadata_status_t storeoncefs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) {
  return metadata_status_t();
}

bool storeoncefs_operations_t::CreateSymLink(const std::string&, const std::string&) {
  throw exc::runtime_exc_t("Not supported.");
}

// Turns a flat listing of objects into one directory level. For a folder at depth 2, an object at
// depth 3 is a file of that folder; two objects at depth 5 that share their depth 3 ancestor yield
// a single directory entry. Entries are not sorted.
std::vector<util::file_info_t> storeoncefs_operations_t::EnumerateDirectoryContent(const std::string& folderPath) {
  const auto folder = ParseFsPath(folderPath);
  const std::uint32_t depth = folder->GetDepth() + 1;
  const auto iterator = storeonce::CreateObjectIterator(folder);
  // Holds the full paths of the directories already reported, across all pages, since objects of
  // one directory may be spread over several of them.
  std::set<std::wstring> directories;
  std::vector<util::file_info_t> entries;
  // The first page is fetched before the end is tested, so Next runs at least once even for a
  // folder with nothing in it.
  do {
    // A fresh list for each page, so items of an earlier page can't be handled twice.
    storeonce::fs_item_list_t items;
    iterator->Next(iterator->GetPageSize(), items);
    for (const auto& item : items) {
      const auto object = storeonce::CStoreOncePath::Parse(item->path);
      if (object->GetDepth() == depth) {
        entries.push_back(FileInfoOf(*item));
        continue;
      }
      const auto ancestor = object->GetAncestor(depth);
      // `insert` reports true only for a path not seen before, which limits each directory to one
      // entry however many objects lie below it.
      if (directories.insert(ancestor->ToString()).second) entries.push_back(DirectoryInfoOf(*ancestor));
    }
  } while (!iterator->IsEnd());
  return entries;
}

std::string storeoncefs_operations_t::MergePath(const std::string& folderPath, const std::string& name) {
  return util::fs_join_path(folderPath, name, "|");
}

// Has no overwrite choice: an existing object is an error. That error is a runtime_exc_t raised
// inside the try block, so unlike the CAlreadyExistsExc of CreateNewFile it passes through the
// general handler and gains the "Failed to create file" text.
file_item_ptr_t storeoncefs_operations_t::CreateNewFileItem(const std::string& pathText) {
  try {
    logging::trace_t scope(FsLog(), util::str_format("Creating new file [%1]", pathText));
    const auto path = ParseFsPath(pathText);
    if (storeonce::IsFileExist(path)) {
      throw exc::runtime_exc_t(
          util::str_format_numbered("HP StoreOnce file '%1' is already exist.", path->ToLogText()));
    }
    auto item = std::make_shared<storeoncefs_file_item_t>(path, storeonce::OpenFile4Write(path), kItemOpenedForWrite);
    scope.finish_with_message(util::str_format("File was created and opened. Path: [%1]", pathText));
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create file [%1]", pathText, e);
  }
}

// Makes no existence check of its own, unlike the write variant; a missing object has to show up
// as a failure of the open call, which the handler then wraps with the path.
file_item_ptr_t storeoncefs_operations_t::OpenFileItem4Read(const std::string& pathText) {
  try {
    logging::trace_fail_t scope(FsLog(), util::str_format("Opening file for reading. Path: [%1]", pathText));
    const auto path = ParseFsPath(pathText);
    auto item = std::make_shared<storeoncefs_file_item_t>(path, storeonce::OpenFile4Read(path), kItemOpenedForRead);
    scope.finish_with_message(util::str_format("File was opened for read. Path: [%1]", pathText));
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for reading. Path: [%1]", pathText, e);
  }
}

file_item_ptr_t storeoncefs_operations_t::OpenFileItem4Write(const std::string& pathText) {
  try {
    logging::trace_t scope(FsLog(), util::str_format("Opening file for writing. Path: [%1]", pathText));
    const auto path = ParseFsPath(pathText);
    // Keeps this call to existing objects, since opening for writing alone would not tell an
    // update from a creation.
    if (!storeonce::IsFileExist(path)) {
      throw exc::runtime_exc_t(util::str_format("HPE StoreOnce file not found. Path: [%1]", path->ToLogText()));
    }
    auto item = std::make_shared<storeoncefs_file_item_t>(path, storeonce::OpenFile4Write(path), kItemOpenedForWrite);
    scope.finish_with_message(util::str_format("File was opened for write. Path: [%1]", pathText));
    return item;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open file for writing. Path: [%1]", pathText, e);
  }
}

// The maker ignores its parameters and builds a new operations object on each call, which costs
// little because the class has no fields.
void InstallStoreOnceFsBackend() {
  SetFsBackendMaker(fs_backend_t::storeonce,
                    [](const fs_operations_params_t&) { return std::make_shared<storeoncefs_operations_t>(); });
}

}  // namespace fslib::storeoncefs
