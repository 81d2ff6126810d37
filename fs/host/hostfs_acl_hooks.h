// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include "core/posix/acl_data.h"

namespace fslib::hostfs {

// How the host back-end reads and applies the POSIX ACLs of a path: the
// libacl layer by default; tests replace it. With the hooks uninstalled,
// descriptions carry no ACL and a record that holds one is reported as not
// applied (never silently dropped).
struct acl_hooks_t {
  std::function<linuxacl::SAclData(const std::string& path)> get;
  std::function<void(const std::string& path, const linuxacl::SAclData& acl)> set;

  bool IsInstalled() const { return get && set; }
};

// Replaces the hooks (empty ones uninstall); returns the previous ones.
acl_hooks_t SetAclHooks(acl_hooks_t hooks);
acl_hooks_t GetAclHooks();

}  // namespace fslib::hostfs
