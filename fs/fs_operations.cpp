// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/fs_operations.h"

#include "core/exc/exceptions.h"

namespace fslib {

namespace {

// Supplies the default bodies for file back-ends and a path join they can share. Some defaults
// fall back on another virtual method, so overriding DeleteFile or IsFileExist also changes
// RemoveDir or IsDirExist. The others throw, and the exception carries this base name whichever
// back-end was called.
constexpr const char* kClassName = "fs_operations_t";

}  // namespace

bool fs_operations_t::IsAvailable() { return true; }

void fs_operations_t::RemoveDirRecursive(const std::string&) {
  throw exc::CNotImplExc(kClassName, "RemoveDirRecursive");
}

// A back-end whose DeleteFile removes empty folders needs nothing more;
// force is for back-ends that override this.
void fs_operations_t::RemoveDir(const std::string& path, bool) { DeleteFile(path); }

// A back-end whose IsFileExist answers false for folders must override this.
bool fs_operations_t::IsDirExist(const std::string& path) { return IsFileExist(path); }

char fs_operations_t::GetDelimiter() { throw exc::CNotImplExc(kClassName, "GetDelimiter"); }

std::uint32_t fs_operations_t::GetClusterSize() { throw exc::CNotImplExc(kClassName, "GetClusterSize"); }

std::vector<util::file_info_t> fs_operations_t::EnumerateDirectoryContent(const std::string&) {
  throw exc::CNotImplExc(kClassName, "EnumerateDirectoryContent");
}

std::string fs_operations_t::MergePath(const std::string&, const std::string&) {
  throw exc::CNotImplExc(kClassName, "MergePath");
}

file_item_ptr_t fs_operations_t::CreateNewFileItem(const std::string&) {
  throw exc::CNotImplExc(kClassName, "CreateNewFileItem");
}

file_item_ptr_t fs_operations_t::OpenFileItem4Read(const std::string&) {
  throw exc::CNotImplExc(kClassName, "OpenFileItem4Read");
}

file_item_ptr_t fs_operations_t::OpenFileItem4Write(const std::string&) {
  throw exc::CNotImplExc(kClassName, "OpenFileItem4Write");
}

// "/a/b//" and "/c" with '/' give "/a/b/c".
std::string MergePathWith(const std::string& folderPath, const std::string& name, char delimiter) {
  static constexpr const char* kSeparators = "\\/|";
  const std::size_t folderEnd = folderPath.find_last_not_of(kSeparators);
  const std::size_t nameStart = name.find_first_not_of(kSeparators);
  // A folder that is empty or only separators becomes empty, so "/" and "c" give "/c", not "//c".
  std::string merged = folderEnd == std::string::npos ? std::string() : folderPath.substr(0, folderEnd + 1);
  merged += delimiter;
  // An empty name leaves the delimiter at the end: "/a" gives "/a/".
  if (nameStart != std::string::npos) merged += name.substr(nameStart);
  return merged;
}

}  // namespace fslib
