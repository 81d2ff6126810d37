// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
// The processors this process may run on; at least 1.
std::size_t UsableProcessors();

}  // namespace restore::hostfacts
