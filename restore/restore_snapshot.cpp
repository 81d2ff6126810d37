// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/restore_snapshot.h"

#include <strings.h>

#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "core/exc/exceptions.h"

namespace restore {

// Keeps the restore points of one snapshot in a map ordered by strcasecmp, so names that differ
// only in letter case land on the same key. AddFile makes both of its checks before it creates or
// stores anything. The block size it compares with has no field of its own: TryGetStdBlockSize
// reads it back from the map.
bool CRestoreSnapshot::no_case_less_t::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::shared_ptr<stglib::shared::IFileRestorePoint> CRestoreSnapshot::FindFile(const std::string& name) const {
  const auto it = m_files.find(name);
  return it == m_files.end() ? nullptr : it->second;
}

std::shared_ptr<stglib::shared::IFileRestorePoint> CRestoreSnapshot::AddFile(const std::string& name,
                                                                             std::uint64_t fileSize,
                                                                             std::uint64_t stdBlockSize) {
  if (m_files.count(name) != 0)
    throw exc::runtime_exc_t("Restore snapshot already contains the specified file: [%1].", name);
  std::uint64_t snapshotBlockSize = 0;
  // The first file passes with any size, since the call returns false on an empty map. After a
  // first file with 1048576, one with 524288 throws.
  if (TryGetStdBlockSize(snapshotBlockSize) && snapshotBlockSize != stdBlockSize)
    throw exc::runtime_exc_t(
        "The standard block size of the restore snapshot [%1] differs from the standard block of the file [%2]. File: "
        "[%3].",
        snapshotBlockSize, stdBlockSize, name);
  auto restorePoint = std::make_shared<stglib::shared::CFileRestorePoint>(name, fileSize, stdBlockSize);
  m_files.emplace(name, restorePoint);
  return restorePoint;
}

bool CRestoreSnapshot::TryGetStdBlockSize(std::uint64_t& blockSize) const {
  if (m_files.empty()) return false;
  // Any entry would do, as AddFile lets in one size only.
  blockSize = m_files.begin()->second->GetStdBlockSize();
  return true;
}

}  // namespace restore
