// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/lin_dir_entry.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/posix/errno_exc.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "fs/acl/linux_acl.h"
#include "logging/channels.h"

namespace fslib::lindir {
namespace {

// More entries than this (dots included) and a folder is taken to hold sub-folders.
constexpr int kMaxEntriesProbed = 1002;
// A link's st_size comes from the file system; the read buffer never grows past this.
constexpr std::uint64_t kMaxLinkLength = 65536;
// Collects what a folder listing shows about one entry on Linux. FillEntryInfo drives the work: it
// copies the stat record, probes a folder for sub-folders, resolves a link, looks up the owner
// names and builds the permission text, with the link step overwriting flags set before it.
// Failures are handled in two ways: OpenDir, GetDirFd and FStat throw with the errno, while LStat,
// Stat, ReadLink and the name lookups log a warning and report failure through their result.
constexpr std::size_t kDbBufferSize = 16384;

std::string JoinWithSlash(const std::string& first, const std::string& second) {
  return util::fs_path_join_with(first, second, '/');
}

}  // namespace

CLinDirHandle::~CLinDirHandle() {
  if (m_stream != nullptr) closedir(m_stream);
}

dir_handle_ptr_t OpenDir(const std::string& path) {
  DIR* stream = opendir(path.c_str());
  if (stream == nullptr) throw posix::errno_exc_t("Failed to open dir: %1", path, errno);
  // The handle owns the stream only once it is built; if the allocation throws, nobody else would
  // close it.
  try {
    return std::make_shared<CLinDirHandle>(stream);
  } catch (...) {
    closedir(stream);
    throw;
  }
}

int GetDirFd(const dir_handle_ptr_t& dir, const std::string& path) {
  const int fd = (dir && dir->IsOpen()) ? dirfd(dir->Get()) : -1;
  if (fd < 0) throw posix::errno_exc_t("Failed to get dir descriptor: %1", path, dir ? errno : EBADF);
  // The descriptor still belongs to the stream: closedir closes it too, so callers must neither
  // close it nor use it after the handle is gone.
  return fd;
}

void FStat(int fd, struct stat& info, const std::string& path) {
  if (fstat(fd, &info) != 0) {
    throw posix::errno_exc_t("Failed to call fstat: %1, file descriptor: %2", path, util::to_str(fd), errno);
  }
}

bool LStat(const std::string& path, struct stat& info) {
  if (lstat(path.c_str(), &info) == 0) return true;
  logging::channels::fs().warning("Unable to get lstat for item [%1]. %2", path, posix::errno_to_str(errno));
  return false;
}

bool Stat(const std::string& path, struct stat& info) {
  if (stat(path.c_str(), &info) == 0) return true;
  logging::channels::fs().warning("Unable to get stat for item [%1]. %2", path, posix::errno_to_str(errno));
  return false;
}

bool ReadLink(const std::string& path, std::string& target, std::uint64_t maxLength) {
  maxLength = std::min(maxLength, kMaxLinkLength);
  // One byte more than allowed, because readlink cuts a long target without an error. With a limit
  // of 5 the buffer holds 6: a target of 8 bytes returns 6 and is refused, one of 5 returns 5 and
  // passes.
  std::vector<char> buffer(maxLength + 1, '\0');
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  const bool ok = n > 0 && static_cast<std::uint64_t>(n) <= maxLength;
  if (!ok) {
    const int error = n < 0 ? errno : ENAMETOOLONG;
    logging::channels::fs().warning("Unable to call readlink for item [%1]. %2", path, posix::errno_to_str(error));
  }
  // readlink adds no terminator, so the zero fill marks the end. The target is assigned on failure
  // as well, empty after an error or cut short when too long, so callers must go by the returned
  // flag.
  target.assign(buffer.data(), std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin());
  return ok;
}

std::string GetUserName(std::uint64_t uid, const std::string& path) {
  // The record's strings point into this buffer, which is why the name is copied out before
  // returning.
  std::vector<char> buffer(kDbBufferSize);
  struct passwd record {};
  struct passwd* found = nullptr;
  const int error = getpwuid_r(static_cast<uid_t>(uid), &record, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns its error number instead of setting errno. An id without a record normally
  // gives 0 and a null result, hence an empty name and no warning.
  if (error != 0) {
    logging::channels::fs().warning("Unable to call getpwuid for item [%1]. %2", path, posix::errno_to_str(error));
  }
  return (found != nullptr && found->pw_name != nullptr) ? std::string(found->pw_name) : std::string();
}

std::string GetGroupName(std::uint64_t gid, const std::string& path) {
  std::vector<char> buffer(kDbBufferSize);
  struct group record {};
  struct group* found = nullptr;
  const int error = getgrgid_r(static_cast<gid_t>(gid), &record, buffer.data(), buffer.size(), &found);
  if (error != 0) {
    logging::channels::fs().warning("Unable to call getgrgid for item [%1]. %2", path, posix::errno_to_str(error));
  }
  return (found != nullptr && found->gr_name != nullptr) ? std::string(found->gr_name) : std::string();
}

// Both ends belong to the range, which is 61184 to 65519 in decimal.
bool IsReservedId(std::uint64_t id) { return id >= 0xEF00 && id <= 0xFFEF; }

bool IsDotEntry(const struct dirent& entry) {
  return std::string_view(entry.d_name) == "." || std::string_view(entry.d_name) == "..";
}

bool IsDirEmpty(const std::wstring& path, bool dirsOnly) { return IsDirEmpty(util::wstr_to_utf8(path), dirsOnly); }

bool IsDirEmpty(const std::string& utf8Path, bool dirsOnly) {
  const dir_handle_ptr_t dir = OpenDir(utf8Path);
  int count = 0;
  while (const struct dirent* entry = readdir(dir->Get())) {
    if (dirsOnly) {
      // Bounds the cost on huge folders: 1002 entries are examined, and the next one ends the
      // probe with false whatever its type.
      if (count >= kMaxEntriesProbed) return false;
      ++count;
    }
    if (IsDotEntry(*entry)) continue;
    // When any entry counts, the first one that is not a dot entry settles the answer.
    if (!dirsOnly) return false;
    if (entry->d_type == DT_DIR) return false;
    // Some file systems do not fill in the type, so the entry is asked directly. lstat does not
    // follow links, so a link to a folder is not counted as a sub-folder; an entry that cannot be
    // read is not counted either.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (LStat(JoinWithSlash(utf8Path, entry->d_name), info) && S_ISDIR(info.st_mode)) return false;
    }
  }
  return true;
}

void SplitPath(const std::string& path, std::string& name, std::string& dir) {
  std::string namePart;
  std::string dirPart;
  bool inDir = false;
  // Walks from the end: characters go to the name up to the first slash that is not a trailing
  // one, and the rest, that slash included, is the folder. Both /a/b and /a/b/ give the name b and
  // the folder /a/; a lone / gives an empty name and the folder /.
  for (std::size_t i = path.size(); i-- > 0;) {
    const char c = path[i];
    if (inDir) {
      dirPart.insert(dirPart.begin(), c);
    } else if (c != '/') {
      namePart.insert(namePart.begin(), c);
    } else if (i == path.size() - 1 && path.size() > 1) {
      // a trailing "/" of a longer path
    } else {
      inDir = true;
      dirPart.insert(dirPart.begin(), c);
    }
  }
  // The parts are put in front of what the outputs already hold, so pass empty strings to get the
  // parts alone.
  name.insert(0, namePart);
  dir.insert(0, dirPart);
}

std::string FormatPermissions(mode_t mode, bool hasExtendedAcl) {
  struct triple_t {
    mode_t read, write, exec, special;
    char both, specialOnly;
  };
  static constexpr triple_t kTriples[] = {
      {S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
      {S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
      {S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'},
  };
  std::string text;
  text.reserve(10);
  for (const triple_t& t : kTriples) {
    text += (mode & t.read) ? 'r' : '-';
    text += (mode & t.write) ? 'w' : '-';
    const bool exec = (mode & t.exec) != 0;
    const bool special = (mode & t.special) != 0;
    // A special bit shares the place of the execute bit, and its letter case tells whether execute
    // is set: 4755 gives rwsr-xr-x and 4644 gives rwSr--r--.
    text += special ? (exec ? t.both : t.specialOnly) : (exec ? 'x' : '-');
  }
  if (hasExtendedAcl) text += '+';
  return text;
}

std::wstring ToWideLenient(const std::string& text) {
  try {
    return util::utf8_to_wstr(text);
  } catch (const std::exception& e) {
    logging::channels::fs().warning("Unable to convert string to Unicode: %1", text + " " + e.what());
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired), 0xFFFD);
    // The wide codec takes the Basic Multilingual Plane only; a valid
    // four-byte character would fail the whole text, so it is replaced too.
    std::wstring wide;
    wide.reserve(repaired.size());
    for (auto it = repaired.begin(); it != repaired.end();) {
      // The repaired text is valid UTF-8, so decoding it cannot fail. The bytes 61 FF 62 come out
      // as a, the replacement character and b.
      const std::uint32_t code = utf8::next(it, repaired.end());
      wide += static_cast<wchar_t>(code > 0xFFFF ? 0xFFFD : code);
    }
    return wide;
  }
}

void FillEntryInfo(SLinDirEntryInfo& entry, const std::string& name, const std::string& dir, const struct stat& info) {
  entry.name = name;
  entry.dir = dir;
  if (!entry.dir.empty() && entry.dir.back() != '/') entry.dir += '/';
  const std::string fullPath = JoinWithSlash(dir, name);

  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  entry.mtime = info.st_mtim.tv_sec;
  const mode_t type = info.st_mode & S_IFMT;
  entry.isDirectory = type == S_IFDIR;
  entry.isLink = type == S_IFLNK;
  entry.isCharDevice = type == S_IFCHR;
  entry.isBlockDevice = type == S_IFBLK;
  entry.isFifo = type == S_IFIFO;
  entry.isSocket = type == S_IFSOCK;
  entry.isRegular = type == S_IFREG;
  entry.hasSubDirs = false;
  entry.accessError = 0;

  if (entry.isDirectory) {
    try {
      // The bytes as stored: a name repaired for display would open another path.
      entry.hasSubDirs = !IsDirEmpty(entry.dir + name, true);
    } catch (const posix::errno_exc_t& e) {
      // The entry stays in the listing with hasSubDirs false, and the error number tells why the
      // folder could not be probed.
      entry.accessError = e.get_errno();
      logging::channels::fs().error("Problem with Search. %1", std::string(e.what()));
    }
  }

  // Must come after the flags and the folder probe, since for a link to a folder it sets
  // isDirectory and hasSubDirs anew. Such an entry then has both isLink and isDirectory set.
  ResolveLinkTarget(entry, static_cast<std::uint64_t>(info.st_size), fullPath);

  // The uid alone decides: when it is in the reserved range, the group name is not looked up
  // either.
  if (!IsReservedId(entry.uid)) {
    entry.userName = GetUserName(entry.uid, fullPath);
    entry.groupName = GetGroupName(entry.gid, fullPath);
  }

  if (entry.isLink) {
    // Linux does not use the permission bits of a link itself, so the text is fixed and no ACL is
    // queried.
    entry.modeText = "lrwxrwxrwx";
  } else {
    bool extended = false;
    try {
      extended = linuxacl::HasExtendedAcl(fullPath);
    } catch (const std::exception&) {
      // An ACL that cannot be read costs only the plus sign, not the entry.
      extended = false;
    }
    entry.modeText = FormatPermissions(info.st_mode, extended);
  }
}

void ResolveLinkTarget(SLinDirEntryInfo& entry, std::uint64_t linkLength, const std::string& fullPath) {
  // The length also limits the read in ReadLink, so a link reported with size 0, as procfs does,
  // keeps its target unread.
  if (!entry.isLink || linkLength == 0) return;
  if (!ReadLink(fullPath, entry.linkTarget, linkLength)) return;
  // A relative target counts from the folder of the link, not from the working folder of the
  // process.
  const std::string targetPath = (!entry.linkTarget.empty() && entry.linkTarget[0] == '/')
                                     ? entry.linkTarget
                                     : JoinWithSlash(entry.dir, entry.linkTarget);
  struct stat info {};
  // A dangling link stops here and keeps isDirectory false. The target itself is not followed
  // further, so a link to another link is not marked as a folder.
  if (!LStat(targetPath, info)) return;
  entry.isDirectory = S_ISDIR(info.st_mode);
  if (!entry.isDirectory) return;
  try {
    entry.hasSubDirs = !IsDirEmpty(targetPath, true);
  } catch (const posix::errno_exc_t& e) {
    // One unreadable link target must not end the whole listing.
    entry.accessError = e.get_errno();
  }
}

}  // namespace fslib::lindir
