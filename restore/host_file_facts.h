// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the restore engine asks of the host about a backup file and the
// machine, with a half per build.
namespace restore::hostfacts {

// Which file lies at a path now. A file rewritten or replaced there since differs in one of these,
// short of a rewrite to the same size in the same clock tick over a reused file id.
struct file_identity_t {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSec = 0;
  std::int64_t modifiedNsec = 0;
  std::int64_t changedSec = 0;
  std::int64_t changedNsec = 0;

  bool operator==(const file_identity_t&) const = default;
};

// Empty when nothing can be looked at there. The path is UTF-8.
std::optional<file_identity_t> IdentityOf(const std::string& path);
// A regular file, links followed.
bool IsRegularFile(const std::string& path);
// The name under which the folder lists the file named `name` (both UTF-8). Windows file names
// ignore case, so a user may type one in any case while the chain is found from the names the
// folder lists: there it is the one listed entry that equals `name` without regard to case. The
// name as given when it is listed as it is, when no single entry matches, and always in the Linux
// build, whose file names tell case apart.
struct listed_name_t {
  std::string name;
  // When no entry equals the name exactly but several equal it without regard to case (a folder
  // that tells case apart): those entries, sorted, none of which is taken.
  std::vector<std::string> sameWithoutCase;
};
listed_name_t ListedNameOf(const std::string& folder, const std::string& name);
// The processors this process may run on; at least 1.
std::size_t UsableProcessors();

}  // namespace restore::hostfacts
