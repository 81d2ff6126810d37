// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/item_path_permissions.h"

#include "core/exc/exceptions.h"

namespace stglib::shared {

namespace {

bool Admits(const SItemPathPermission& entry, const split_path_t& path) {
  if (entry.descendants) return StgPathStartsWith(path, entry.components);
  return StgPathEquals(path, entry.components);
}

}  // namespace

split_path_t NormalizeInternalPath(const split_path_t& components) {
  split_path_t normalized;
  for (const std::string& component : components) {
    if (IsCurrentDirName(component)) continue;
    if (IsParentDirName(component)) {
      if (normalized.empty())
        throw exc::runtime_exc_t("Malformed internal storage path: [%1]", JoinStgPath(components));
      normalized.pop_back();
      continue;
    }
    normalized.push_back(component);
  }
  return normalized;
}

CItemPathPermissions::CItemPathPermissions() { m_entries.push_back(SItemPathPermission{{}, false}); }

void CItemPathPermissions::Add(const split_path_t& components, bool descendants) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.push_back(SItemPathPermission{NormalizeInternalPath(components), descendants});
}

bool CItemPathPermissions::IsAccessible(const split_path_t& components) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const split_path_t path = NormalizeInternalPath(components);
  for (const SItemPathPermission& entry : m_entries) {
    if (Admits(entry, path)) return true;
  }
  return false;
}

}  // namespace stglib::shared
