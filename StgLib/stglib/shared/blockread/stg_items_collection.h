// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/blockread/data_block_listing.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"

namespace stglib::shared {

// The items of a storage by the 32-bit ids that cross-item requests name them with. Holders
// share it; it does not change once handed out, so any thread may ask it.
class IStgItemsCollection {
 public:
  virtual ~IStgItemsCollection() = default;
  // The item's path components; "Items collection does not contain item with id '%1'" for an id
  // it does not hold.
  virtual split_path_t GetItemPath(std::uint32_t id) const = 0;
};

// The collection of an items path map, as a request carries it.
class CItemsPathMapCollection final : public IStgItemsCollection {
 public:
  explicit CItemsPathMapCollection(std::shared_ptr<const CItemsPathMap> map);

  split_path_t GetItemPath(std::uint32_t id) const override;
  // The map itself, for a request that carries it on.
  const CItemsPathMap& GetMap() const { return *m_map; }

 private:
  std::shared_ptr<const CItemsPathMap> m_map;
};

}  // namespace stglib::shared
