// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/file_attributes.h"
#include "core/posix/acl_data.h"
#include "core/posix/posix_xattrs.h"
#include "core/util/bytes.h"
#include "core/util/date_time.h"

namespace io {
class io_dev_t;
}

namespace util {

// An optional field of the metadata records. Unlike std::optional the
// value is kept while the flag is clear: the binary forms write it either way.
template <class T>
struct opt_value_t {
  T value{};
  bool present = false;

  void set(const T& v) {
    value = v;
    present = true;
  }
  void reset() { present = false; }
};

enum class file_type_t : std::int32_t {
  file = 0,       // regular files
  directory = 1,  // folders
  symlink = 2,    // symbolic links
  unknown = 3,    // anything else; the default of a new record
  special = 4,    // character and block devices, FIFOs, sockets
};

// Permission bits (set-id and sticky included) as the decimal number whose
// digits are their octal digits: 04755 <-> 4755. Decoding takes decimal
// digits from the lowest as powers of eight and does not refuse 8 or 9.
std::uint32_t mode_to_decimal_octal(std::uint32_t bits);
std::uint32_t decimal_octal_to_mode(std::uint32_t decimal);

}  // namespace util

// The metadata of one file-system object: times, owner, group, permission
// bits, access control lists, extended attributes and the security buffer
// (a serialised posix::posix_file_security). A plain value.
//
// Binary form (little-endian; "flag" is a u32 presence flag written before
// its value, the value being written even when the flag is 0):
//   attributes flag, CFileAttributes word (4)
//   creation, modification, access time (CDateTime, 8 each)
//   owner flag, owner u64; group flag, group u64; mode flag, mode u32
//   ACL block (linuxacl::SAclData)
//   xattrs flag, then the PosixXattrs list only when the flag is not 0
//   u32 security length m, m bytes
struct FileMeta {
  util::opt_value_t<CFileAttributes> attributes;  // the Windows build's; absent on Linux
  // Whole seconds; 0 means not set. On Linux creation_time holds the status-change time.
  util::CDateTime creation_time;
  util::CDateTime modification_time;
  util::CDateTime access_time;
  util::opt_value_t<std::uint64_t> owner;
  util::opt_value_t<std::uint64_t> group;
  util::opt_value_t<std::uint32_t> mode;  // decimal-coded octal
  linuxacl::SAclData acl;
  util::opt_value_t<PosixXattrs> xattrs;
  util::byte_vector_t security;

  FileMeta() = default;
  explicit FileMeta(io::io_dev_t& stream);

  // All three times are valid; a new record is not.
  bool IsValid() const;
  // Clears the presence of owner, group, mode and extended attributes,
  // makes both ACLs absent and empties the security buffer.
  void ResetSecurity();

  // Failures gain the trace line "Failed to serialize file metadata." /
  // "Failed to deserialize file metadata."; a failed read leaves the fields
  // read so far. A flag counts as set only when it reads 1 (the xattrs
  // flag: when it is not 0). A security length of 0 keeps the buffer.
  void Serialize(io::io_dev_t& stream) const;
  void DeSerialize(io::io_dev_t& stream);
};

namespace util {

// One file-system object as lstat sees it, with its metadata.
//
// Binary form: type flag, type i32; links flag, links u32; name flag, u32
// name length, name bytes; size flag, size u64; then FileMeta. A new
// record is 120 bytes.
class file_info_t {
 public:
  opt_value_t<file_type_t> type{file_type_t::unknown, false};
  opt_value_t<std::uint32_t> links;
  opt_value_t<std::string> name;  // the last component of the path
  opt_value_t<std::uint64_t> size;
  FileMeta meta;

  file_info_t() = default;
  explicit file_info_t(io::io_dev_t& stream);

  bool IsValid() const { return type.present && meta.IsValid(); }
  // The stored code; the presence flag is not consulted.
  bool IsFile() const { return type.value == file_type_t::file; }
  bool IsDirectory() const { return type.value == file_type_t::directory; }
  bool IsSymLink() const { return type.value == file_type_t::symlink; }

  // Owner, then group (lchown: a link itself), then the permission bits,
  // each only when present. The bits never reach a link's target: a link
  // keeps its mode. "Failed to set owner", "Failed to set group.",
  // "Failed to set permissions.".
  void ApplyOwnerAndMode(const std::string& path) const;
  // The same, with the line "Can't apply security for file [%1].".
  void ApplySecurity(const std::string& path) const;
  // "FileMeta is not valid." for a record without valid times; then owner,
  // group, bits, times (of the object itself) and extended attributes. The
  // first failing step ends it, with the line "Can't apply meta for file [%1].".
  void ApplyMeta(const std::string& path) const;
  // The same steps without the validity check and the added line.
  void ApplyMetaUnchecked(const std::string& path) const;

  // "Failed to serialize file info." / "Failed to deserialize file info.".
  void Serialize(io::io_dev_t& stream) const;
  void DeSerialize(io::io_dev_t& stream);
};

// The object at the path itself (a link is described, not followed).
// "lstat failed. Path: [%1]"; extended-attribute failures pass through.
file_info_t lstat_file_info(const std::string& path, bool collectXattrs);
// lstat_file_info with extended attributes after PathUtils::exists; every
// failure ("File not found", code errno or 2) gains "Can't get info for file [%1].".
file_info_t get_file_info(const std::string& path);
// When util::fs_exists finds the path: ApplyMeta and true; else false.
bool fs_apply_file_info_if_exists(const std::string& path, const file_info_t& info);
// When util::fs_exists finds the path: get_file_info into `info` and true; else false.
bool fs_get_file_info_if_exists(const std::string& path, file_info_t& info);

}  // namespace util

namespace util {

// The call that sets the times of the object itself, replaceable so that
// tests can make it fail. Null restores the system's lutimes.
using lutimes_call_t = int (*)(const char* path, const struct timeval times[2]);
lutimes_call_t set_lutimes_call(lutimes_call_t call);

}  // namespace util
