// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/host_file_facts.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

namespace restore::hostfacts {

std::optional<file_identity_t> IdentityOf(const std::string& path) {
  struct stat info {};
  // stat follows links, so the identity is that of the file a link points to; any failure, such as
  // a missing file, gives the empty result.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  file_identity_t identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  identity.modifiedSec = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.modifiedNsec = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  // The change time also moves when a program sets the modification time back, so a same-size
  // rewrite hidden that way still compares unequal.
  identity.changedSec = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.changedNsec = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

listed_name_t ListedNameOf(const std::string&, const std::string& name) { return {name, {}}; }

std::size_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t; the count then comes from the
  // fallback below.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  // hardware_concurrency may return 0 when the number is unknown, which max lifts to 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace restore::hostfacts
