// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"

namespace restore {

// The files of one restore point, each with its file restore point, found by name without
// regard to case. Every file shares the standard block size of the first one. Entries are
// never removed or replaced. No lock: one thread at a time.
class CRestoreSnapshot {
 public:
  CRestoreSnapshot() = default;
  CRestoreSnapshot(const CRestoreSnapshot&) = delete;
  CRestoreSnapshot& operator=(const CRestoreSnapshot&) = delete;

  // The file's restore point, or an empty pointer; whole names only.
  std::shared_ptr<stglib::shared::IFileRestorePoint> FindFile(const std::string& name) const;
  // A new, empty restore point for the file. A name already entered (in any case) and a block
  // size other than the snapshot's are refused and change nothing.
  std::shared_ptr<stglib::shared::IFileRestorePoint> AddFile(const std::string& name, std::uint64_t fileSize,
                                                             std::uint64_t stdBlockSize);
  // False for an empty snapshot, which leaves blockSize alone.
  bool TryGetStdBlockSize(std::uint64_t& blockSize) const;

 private:
  struct no_case_less_t {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::map<std::string, std::shared_ptr<stglib::shared::IFileRestorePoint>, no_case_less_t> m_files;
};

}  // namespace restore
