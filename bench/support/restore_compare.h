// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Restores an item of a chain (upper storage first) and compares it with the image it was made from.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_path.h"
#include "bench/support/bench_image.h"
#include "restore/file_restore.h"

namespace benchsupport {

// The blocks (of blockSize bytes) that restore differently from the image; `restored` is written and removed.
inline std::set<std::uint64_t> blocks_restored_wrong(const std::vector<std::string>& chain, const std::string& folder,
                                                     const std::string& item, const std::string& image,
                                                     const std::string& restored, std::uint64_t blockSize) {
  std::vector<stglib::CStgPath> paths;
  for (const std::string& path : chain) paths.emplace_back(path);
  stglib::CKolvafsLink link;
  link.name = item;
  link.folder = folder;
  restore::RestoreFileFromLocalBackup(restore::OpenChainRestoreContext(paths), link, restored, nullptr);
  std::set<std::uint64_t> wrong;
  {
    fd_dev_t expected(image);
    fd_dev_t got(restored);
    std::vector<char> a(blockSize);
    std::vector<char> b(blockSize);
    for (std::uint64_t id = 0;; ++id) {
      const std::uint64_t n = expected.Read(a.data(), blockSize);
      const std::uint64_t m = got.Read(b.data(), blockSize);
      if (n == 0 && m == 0) break;
      if (n != m || std::memcmp(a.data(), b.data(), n) != 0) wrong.insert(id);
    }
  }
  std::filesystem::remove(restored);
  return wrong;
}

}  // namespace benchsupport
