// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/posix/acl_data.h"

// libacl's handle type, kept opaque here so that <sys/acl.h> stays in the sources.
struct __acl_ext;

namespace linuxacl {

using acl_handle_t = struct __acl_ext*;

// Owns one libacl handle (possibly null) and frees it on destruction.
class CAclHolder {
 public:
  explicit CAclHolder(acl_handle_t handle) : m_handle(handle) {}
  ~CAclHolder();
  CAclHolder(const CAclHolder&) = delete;
  CAclHolder& operator=(const CAclHolder&) = delete;

  acl_handle_t Get() const { return m_handle; }
  bool IsValid() const { return m_handle != nullptr; }
  // Takes the handle that a libacl call moved this one to; the old one is not freed.
  void AdoptMoved(acl_handle_t handle) { m_handle = handle; }

 private:
  acl_handle_t m_handle;
};

// The handle is freed when building the holder fails.
std::shared_ptr<CAclHolder> MakeAclHolder(acl_handle_t handle);

// Text form of one ACL: entries "tag:qualifier:rwx" joined by "|", tag the
// libacl tag number in decimal, qualifier the uid (tag 2) or gid (tag 8)
// and empty otherwise, rwx three "1"/"0" flags; "" is an ACL without entries.
// Entries stay in libacl's order. The text is stored in file descriptions
// and must read back exactly.
std::string AclToText(const std::shared_ptr<CAclHolder>& holder);
std::shared_ptr<CAclHolder> AclFromText(const std::string& text);

// st_mode of the path itself (lstat).
mode_t GetFileMode(const std::string& path);
// Whether the access ACL says more than the permission bits, or a folder
// has a non-empty default ACL. A file system without ACLs answers false.
bool HasExtendedAcl(const std::string& path);
// The access ACL and, for a folder, the default ACL; a part is absent when
// the file system keeps no ACLs.
SAclData GetAcl(const std::string& path);
// Applies the present parts; the default part only to a folder. An empty
// default text removes a folder's default ACL.
void SetAcl(const std::string& path, const SAclData& acl);

}  // namespace linuxacl
