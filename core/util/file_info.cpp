// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/file_info.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/exc/rethrow.h"
#include "core/io/counted_io.h"
#include "core/posix/errno_exc.h"
#include "core/posix/mode_no_follow.h"
#include "core/posix/path_utils.h"
#include "core/security/files_access.h"
#include "core/util/checked_cast.h"
#include "core/util/fs_helpers.h"

namespace util {
namespace {

std::atomic<lutimes_call_t> g_lutimes{&::lutimes};

void WriteFlag(io::io_dev_t& stream, bool present) { io::write_u32(stream, present ? 1 : 0); }
bool ReadFlag(io::io_dev_t& stream) { return io::read_u32(stream) == 1; }

file_type_t TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return file_type_t::file;
  if (S_ISDIR(mode)) return file_type_t::directory;
  if (S_ISLNK(mode)) return file_type_t::symlink;
  if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) return file_type_t::special;
  return file_type_t::unknown;
}

// Sets the access and modification times of the object itself. Where the
// system cannot do that for the object itself, a file or folder is set
// through utimes; a link is never, as utimes would reach its target.
void SetTimes(const std::string& path, std::int64_t accessTime, std::int64_t modificationTime) {
  timeval times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modificationTime);
  if (g_lutimes.load()(path.c_str(), times) == 0) return;
  int error = errno;
  if (error == ENOSYS || error == EOPNOTSUPP) {
    struct stat64 info {};
    if (lstat64(path.c_str(), &info) != 0) {
      error = errno;
    } else if (!S_ISLNK(info.st_mode)) {
      if (utimes(path.c_str(), times) == 0) return;
      error = errno;
    }
  }
  throw posix::errno_exc_t("Failed to set file access time.", error);
}

}  // namespace

lutimes_call_t set_lutimes_call(lutimes_call_t call) { return g_lutimes.exchange(call ? call : &::lutimes); }

}  // namespace util

FileMeta::FileMeta(io::io_dev_t& stream) { DeSerialize(stream); }

bool FileMeta::IsValid() const {
  return creation_time.IsValid() && modification_time.IsValid() && access_time.IsValid();
}

void FileMeta::ResetSecurity() {
  owner.reset();
  group.reset();
  mode.reset();
  xattrs.reset();
  acl = linuxacl::SAclData();
  security.clear();
}

void FileMeta::Serialize(io::io_dev_t& stream) const {
  try {
    util::WriteFlag(stream, attributes.present);
    attributes.value.Serialize(stream);
    creation_time.Serialize(stream);
    modification_time.Serialize(stream);
    access_time.Serialize(stream);
    util::WriteFlag(stream, owner.present);
    io::write_u64(stream, owner.value);
    util::WriteFlag(stream, group.present);
    io::write_u64(stream, group.value);
    util::WriteFlag(stream, mode.present);
    io::write_u32(stream, mode.value);
    acl.Serialize(stream);
    util::WriteFlag(stream, xattrs.present);
    if (xattrs.present) xattrs.value.Serialize(stream);
    io::write_counted(stream, security.data(), security.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize file metadata.", e);
  }
}

void FileMeta::DeSerialize(io::io_dev_t& stream) {
  try {
    attributes.present = util::ReadFlag(stream);
    attributes.value.DeSerialize(stream);
    creation_time.DeSerialize(stream);
    modification_time.DeSerialize(stream);
    access_time.DeSerialize(stream);
    owner.present = util::ReadFlag(stream);
    owner.value = io::read_u64(stream);
    group.present = util::ReadFlag(stream);
    group.value = io::read_u64(stream);
    mode.present = util::ReadFlag(stream);
    mode.value = io::read_u32(stream);
    acl = linuxacl::SAclData::DeSerialize(stream);
    const std::uint32_t xattrsFlag = io::read_u32(stream);
    if (xattrsFlag != 0) {
      xattrs.value = PosixXattrs::DeSerialize(stream);
      xattrs.present = true;
    } else {
      xattrs.present = false;
    }
    const std::uint32_t securityLength = io::read_u32(stream);
    if (securityLength != 0) io::read_counted_body(stream, securityLength, security);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize file metadata.", e);
  }
}

namespace util {

file_info_t::file_info_t(io::io_dev_t& stream) { DeSerialize(stream); }

void file_info_t::ApplyOwnerAndMode(const std::string& path) const {
  security::CheckFilesAccess(path);
  if (meta.owner.present) {
    // A damaged id must not wrap to another user (or to "unchanged").
    const auto uid = checked_cast<uid_t>(meta.owner.value);
    // lchown reads -1 as "leave unchanged": a restore would report an owner it never set.
    if (uid == static_cast<uid_t>(-1)) throw posix::errno_exc_t("Failed to set owner", EINVAL);
    if (lchown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
      const int error = errno;
      throw posix::errno_exc_t("Failed to set owner", error);
    }
  }
  if (meta.group.present) {
    const auto gid = checked_cast<gid_t>(meta.group.value);
    if (gid == static_cast<gid_t>(-1)) throw posix::errno_exc_t("Failed to set group.", EINVAL);
    if (lchown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
      const int error = errno;
      throw posix::errno_exc_t("Failed to set group.", error);
    }
  }
  if (meta.mode.present) {
    posix::set_mode_no_follow(path, decimal_octal_to_mode(meta.mode.value), "Failed to set permissions.");
  }
}

void file_info_t::ApplySecurity(const std::string& path) const {
  try {
    ApplyOwnerAndMode(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Can't apply security for file [%1].", path, e);
  }
}

void file_info_t::ApplyMeta(const std::string& path) const {
  try {
    if (!meta.IsValid()) throw exc::runtime_exc_t("FileMeta is not valid.");
    ApplyMetaUnchecked(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Can't apply meta for file [%1].", path, e);
  }
}

void file_info_t::ApplyMetaUnchecked(const std::string& path) const {
  security::CheckFilesAccess(path);
  const std::int64_t accessTime = meta.access_time.GetTime();
  const std::int64_t modificationTime = meta.modification_time.GetTime();
  ApplyOwnerAndMode(path);
  SetTimes(path, accessTime, modificationTime);
  if (meta.xattrs.present) meta.xattrs.value.Apply(path);
}

void file_info_t::Serialize(io::io_dev_t& stream) const {
  try {
    WriteFlag(stream, type.present);
    io::write_u32(stream, static_cast<std::uint32_t>(type.value));
    WriteFlag(stream, links.present);
    io::write_u32(stream, links.value);
    WriteFlag(stream, name.present);
    io::write_counted(stream, name.value.data(), name.value.size());
    WriteFlag(stream, size.present);
    io::write_u64(stream, size.value);
    meta.Serialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize file info.", e);
  }
}

void file_info_t::DeSerialize(io::io_dev_t& stream) {
  try {
    type.present = ReadFlag(stream);
    type.value = static_cast<file_type_t>(io::read_u32(stream));
    links.present = ReadFlag(stream);
    links.value = io::read_u32(stream);
    name.present = ReadFlag(stream);
    io::read_counted(stream, name.value);
    size.present = ReadFlag(stream);
    size.value = io::read_u64(stream);
    meta.DeSerialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize file info.", e);
  }
}

file_info_t lstat_file_info(const std::string& path, bool collectXattrs) {
  security::CheckFilesAccess(path);
  file_info_t info;
  struct stat64 st {};
  if (lstat64(path.c_str(), &st) != 0) {
    const int error = errno;
    throw posix::errno_exc_t("lstat failed. Path: [%1]", path, error);
  }
  const std::string::size_type slash = path.rfind('/');
  info.name.set(slash == std::string::npos ? path : path.substr(slash + 1));
  info.size.set(static_cast<std::uint64_t>(st.st_size));
  info.type.set(TypeOf(st.st_mode));
  info.links.set(static_cast<std::uint32_t>(st.st_nlink));
  info.meta.creation_time = CDateTime(st.st_ctim.tv_sec);
  info.meta.modification_time = CDateTime(st.st_mtim.tv_sec);
  info.meta.access_time = CDateTime(st.st_atim.tv_sec);
  info.meta.owner.set(st.st_uid);
  info.meta.group.set(st.st_gid);
  if (!S_ISLNK(st.st_mode)) info.meta.mode.set(mode_to_decimal_octal(st.st_mode & 07777));
  if (collectXattrs) info.meta.xattrs.set(PosixXattrs::Collect(path));
  return info;
}

file_info_t get_file_info(const std::string& path) {
  try {
    if (!PathUtils::exists(path)) {
      const int error = errno;
      throw exc::runtime_exc_t("File not found", error != 0 ? error : 2);
    }
    return lstat_file_info(path, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Can't get info for file [%1].", path, e);
  }
}

bool fs_apply_file_info_if_exists(const std::string& path, const file_info_t& info) {
  if (!fs_exists(path)) return false;
  info.ApplyMeta(path);
  return true;
}

bool fs_get_file_info_if_exists(const std::string& path, file_info_t& info) {
  if (!fs_exists(path)) return false;
  info = get_file_info(path);
  return true;
}

}  // namespace util
