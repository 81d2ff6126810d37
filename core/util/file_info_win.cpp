// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's half of the file record: no binary form, no owner,
// mode, ACLs or extended attributes; kind, name, size, attributes and times
// come from and go onto the file through the Windows platform layer.
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/file_info.h"
#include "core/util/fs_helpers.h"
#include "core/win/file_meta.h"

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

namespace util {

void file_info_t::ApplyMeta(const std::string& path) const { filesys::ApplyFileMeta(*this, path); }

void file_info_t::ApplyMetaUnchecked(const std::string& path) const { filesys::ApplyFileMeta(*this, path); }

file_info_t get_file_info(const std::string& path) {
  file_info_t info;
  filesys::GetFileInfo(info, path);
  return info;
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
