// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/util/stg_path_helpers.h"

namespace stglib::shared {

// Applies "." and ".." to a split internal path; ".." above the root fails with "Malformed
// internal storage path: [%1]", %1 the components as given, joined with "/".
split_path_t NormalizeInternalPath(const split_path_t& components);

// One admitted internal path, normalised: exactly that path, or with descendants also every path
// below it.
struct SItemPathPermission {
  split_path_t components;
  bool descendants = false;
};

// The internal storage paths that may be accessed: the root, and what was added. Any thread may
// use it; the mutex is held for the whole of each call, normalisation included.
class CItemPathPermissions {
 public:
  CItemPathPermissions();

  // Nothing is added when normalisation fails.
  void Add(const split_path_t& components, bool descendants);
  bool IsAccessible(const split_path_t& components) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<SItemPathPermission> m_entries;
};

}  // namespace stglib::shared
