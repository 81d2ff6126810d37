// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

// The pieces of the Linux directory walk of file-level restore that are not
// tied to one listing or search: the shared directory stream, wrappers of
// the POSIX calls, and the description of one entry. Paths are UTF-8 bytes
// as the host stores them (not validated).
namespace fslib::lindir {

// Owns one open directory stream (possibly null); closed with the last holder.
class CLinDirHandle {
 public:
  explicit CLinDirHandle(DIR* stream) : m_stream(stream) {}
  ~CLinDirHandle();
  CLinDirHandle(const CLinDirHandle&) = delete;
  CLinDirHandle& operator=(const CLinDirHandle&) = delete;

  DIR* Get() const { return m_stream; }
  bool IsOpen() const { return m_stream != nullptr; }

 private:
  DIR* m_stream;
};

using dir_handle_ptr_t = std::shared_ptr<CLinDirHandle>;

// The description of one directory entry; a value. A new one has empty
// texts, all flags false and all numbers 0.
struct SLinDirEntryInfo {
  std::string name;
  std::string dir;  // ends with "/" unless empty
  std::string linkTarget;
  std::string userName;
  std::string groupName;
  std::string modeText;
  bool isRegular = false;
  bool isDirectory = false;  // for a link: whether its target is a directory
  bool isLink = false;
  bool isCharDevice = false;
  bool isBlockDevice = false;
  bool isFifo = false;
  bool isSocket = false;
  bool hasSubDirs = false;
  std::int64_t accessError = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
};

// Throw posix::errno_exc_t on failure.
dir_handle_ptr_t OpenDir(const std::string& path);
int GetDirFd(const dir_handle_ptr_t& dir, const std::string& path);
void FStat(int fd, struct stat& info, const std::string& path);

// Log a warning on the "fs " channel and answer false on failure.
bool LStat(const std::string& path, struct stat& info);
bool Stat(const std::string& path, struct stat& info);
// True when the whole target (at most maxLength bytes) was read; the
// target receives what was read up to its first zero byte in any case.
bool ReadLink(const std::string& path, std::string& target, std::uint64_t maxLength);

// The names from the user and group databases; empty when unknown.
std::string GetUserName(std::uint64_t uid, const std::string& path);
std::string GetGroupName(std::uint64_t gid, const std::string& path);

// 0xEF00 to 0xFFEF: ids whose names are never looked up.
bool IsReservedId(std::uint64_t id);
bool IsDotEntry(const struct dirent& entry);
// With dirsOnly: whether the folder holds no sub-folder; a folder with more
// than 1002 entries (dots included) counts as holding one. Without: whether
// it holds nothing but the dots. Throws when the folder cannot be opened.
bool IsDirEmpty(const std::wstring& path, bool dirsOnly);
// The same on the path's bytes as stored, which need not be valid UTF-8.
bool IsDirEmpty(const std::string& path, bool dirsOnly);
// "/a/b" -> "b" and "/a/"; "/a/b/" -> "b" and "/a/"; "/" -> "" and "/";
// "b" -> "b" and "". Prepends to what name and dir hold.
void SplitPath(const std::string& path, std::string& name, std::string& dir);
// Nine characters as ls shows them without the type letter, "+" appended
// for an extended ACL.
std::string FormatPermissions(mode_t mode, bool hasExtendedAcl);
// UTF-8 to wide text; invalid sequences (and characters beyond the Basic
// Multilingual Plane, which the wide codec refuses) become U+FFFD.
std::wstring ToWideLenient(const std::string& text);

// info is lstat of the entry, or fstat of an opened start path.
void FillEntryInfo(SLinDirEntryInfo& entry, const std::string& name, const std::string& dir, const struct stat& info);
void ResolveLinkTarget(SLinDirEntryInfo& entry, std::uint64_t linkLength, const std::string& fullPath);

}  // namespace fslib::lindir
