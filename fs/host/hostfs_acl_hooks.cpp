// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_acl_hooks.h"

#include <mutex>

#include "fs/acl/linux_acl.h"

namespace fslib::hostfs {

namespace {

// Keeps one process-wide pair of ACL hooks. Swaps and copies happen under this mutex, so a reader
// gets both functions from the same installation.
std::mutex g_lock;

acl_hooks_t& Hooks() {
  static acl_hooks_t hooks{&linuxacl::GetAcl, &linuxacl::SetAcl};
  return hooks;
}

}  // namespace

acl_hooks_t SetAclHooks(acl_hooks_t hooks) {
  std::lock_guard<std::mutex> guard(g_lock);
  // After the swap the parameter holds the previous hooks.
  std::swap(Hooks(), hooks);
  return hooks;
}

acl_hooks_t GetAclHooks() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Hooks();
}

}  // namespace fslib::hostfs
