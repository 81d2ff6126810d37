// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole storage files from small inputs (fuzz/support/sparse_files.h):
//
//   files := file...            as many as the target reads
//
// The files are written sparse into a folder of the process's own, where the
// program's own factory opens them.

#include <cstdint>
#include <string>
#include <utility>

#include "cli/driver.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sparse_files.h"

namespace fuzzsupport {

// The password of the seeds' encrypted storages.
inline constexpr const char* kBackupPassword = "fuzz-password";
// Of a storage's files, the first few are restored, and whole only when small.
inline constexpr std::size_t kMaxRestoredFiles = 8;
inline constexpr std::uint64_t kWholeRestoreLimit = 1ull << 20;

// The program's start-up, once: the runtime services of every layer and the
// host storage factory.
inline void set_up_program() {
  static const bool done = [] {
    use_singletons();
    InstallRuntimeServices();
    RegisterHostStorageFactory();
    return true;
  }();
  (void)done;
}

// Runs the body; a failure must be one of the program's exceptions.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const exc::exc_base_t&) {
  }
}

// An item path of a storage listing ("/folder/name") as the folder and the name a restore takes.
inline std::pair<std::string, std::string> split_item_path(const std::string& path) {
  const std::size_t separator = path.find_last_of('/');
  if (separator == std::string::npos) return {std::string(), path};
  return {path.substr(0, separator), path.substr(separator + 1)};
}

}  // namespace fuzzsupport
