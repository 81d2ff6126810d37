// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/stg_items_collection.h"

#include <utility>

#include "core/exc/exceptions.h"

namespace stglib::shared {

// Answers path lookups by id from a shared map; the constructor refuses a null pointer, so
// GetItemPath and GetMap can dereference the map without a check.
CItemsPathMapCollection::CItemsPathMapCollection(std::shared_ptr<const CItemsPathMap> map) : m_map(std::move(map)) {
  if (!m_map) throw exc::runtime_exc_t("The items path map of an items collection is not set.");
}

split_path_t CItemsPathMapCollection::GetItemPath(std::uint32_t id) const { return GetItemPathById(*m_map, id); }

}  // namespace stglib::shared
