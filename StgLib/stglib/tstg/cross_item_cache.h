// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/blockread/data_block_listing.h"

namespace stglib::shared {
class IStgItemsCollection;
}

namespace stglib::tstg {

class CStgInternal;
class IDirElemArchSupport;

// One block of one storage item: the block's FIB block id (for a patch or an increment the FIB
// block it replaces), a second value carried along and never read here, and the item's id in
// the items collection. Remote form: the 20-byte paths record.
using SInsidePath = shared::SDataBlockPath;
// What is known of one stored block without reading it. Remote form: the 41-byte props record.
using SBlockProps = shared::SDataBlockProps;

// The last item record a cross-item reader or writer opened, by its id in the items collection.
// Paths grouped by item open each item once; switching ids releases the previous record (and
// with it the item's lock). One per reader or writer, used by one thread at a time.
class CCrossItemCache {
 public:
  CCrossItemCache(std::shared_ptr<CStgInternal> internals, std::shared_ptr<shared::IStgItemsCollection> items);
  ~CCrossItemCache();
  CCrossItemCache(const CCrossItemCache&) = delete;
  CCrossItemCache& operator=(const CCrossItemCache&) = delete;

  // The cached record when the id matches, else the item opened anew. "Item '%1' does not
  // support operations with archive tier" for a folder or an external FIB. A failed open leaves
  // the cached record as it was.
  std::shared_ptr<IDirElemArchSupport> GetItem(std::uint32_t id);
  // The item's path for messages; "n/a" when it cannot be told.
  std::string GetItemName(std::uint32_t id) const noexcept;

 private:
  std::string GetItemPath(std::uint32_t id) const;

  std::shared_ptr<CStgInternal> m_internals;
  std::shared_ptr<shared::IStgItemsCollection> m_items;
  std::shared_ptr<IDirElemArchSupport> m_item;
  std::int64_t m_itemId = -1;
};

}  // namespace stglib::tstg
