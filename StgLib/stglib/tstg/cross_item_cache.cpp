// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/cross_item_cache.h"

#include <utility>

#include "StgLib/stglib/shared/blockread/stg_items_collection.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir_elem_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Turns an item id into an open item record and keeps the latest one, so that consecutive requests
// for the same item skip the lookup. An id is first resolved to a path by the items collection,
// the path is checked for access, and only then is the item searched for in the metadata.
CCrossItemCache::CCrossItemCache(std::shared_ptr<CStgInternal> internals,
                                 std::shared_ptr<shared::IStgItemsCollection> items)
    : m_internals(std::move(internals)), m_items(std::move(items)) {
  if (!m_internals) throw exc::runtime_exc_t("The storage internals of a cross-item cache are not set.");
  if (!m_items) throw exc::runtime_exc_t("The items collection of a cross-item cache is not set.");
}

CCrossItemCache::~CCrossItemCache() = default;

std::string CCrossItemCache::GetItemPath(std::uint32_t id) const {
  return shared::JoinStgPath(m_items->GetItemPath(id));
}

std::shared_ptr<IDirElemArchSupport> CCrossItemCache::GetItem(std::uint32_t id) {
  // The cached id is a signed 64-bit value starting at -1, which no 32-bit id can equal, not even
  // 4294967295.
  if (m_item && m_itemId == static_cast<std::int64_t>(id)) return m_item;
  const std::string path = GetItemPath(id);
  CStgLibContext::Get()->CheckInternalPathAccess(path);
  // The cast gives null for a null result as well as for an item without this interface, so one
  // test covers both.
  auto item = std::dynamic_pointer_cast<IDirElemArchSupport>(m_internals->GetMeta().FindItem(path));
  if (!item) throw exc::runtime_exc_t("Item '%1' does not support operations with archive tier", path);
  // The previous record is held until this point, so both records exist for a moment while
  // switching.
  m_item = std::move(item);
  m_itemId = id;
  return m_item;
}

// Called while another error is being handled, where a second exception would replace the one to
// be reported.
std::string CCrossItemCache::GetItemName(std::uint32_t id) const noexcept {
  try {
    return GetItemPath(id);
  } catch (...) {
    return "n/a";
  }
}

}  // namespace stglib::tstg
