// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "storeonce/storeonce_item_info.h"
#include "storeonce/storeonce_listing_bound.h"
#include "storeonce/storeonce_sdk.h"

// Lists the objects under a path of a store page by page on a raw command
// connection, which it keeps open while it lives. Forward only; one thread
// at a time. The pages of one iterator are one listing: bounded in pages and
// items, each page with more to follow moving the cursor.
namespace storeonce {

class CStoreOnceApi;
class CStoreOncePath;
class CStoreOnceRawCmdConnection;

class CStoreOnceObjectIterator : public IStoreOnceObjectIterator {
 public:
  // As a directory, the path gains a final "/", so only objects inside it
  // match. The page size is the smaller of the option's 500 and the
  // server's limit per listing call (a limit of 0 counts as none).
  CStoreOnceObjectIterator(std::shared_ptr<const CStoreOncePath> path, bool asDirectory,
                           std::shared_ptr<CStoreOnceRawCmdConnection> raw);

  std::uint64_t GetCursorValue() const override;
  // Pages until count items came or the listing ended; records outside the
  // path's key count as returned but are not items.
  void Next(std::uint32_t count, fs_item_list_t& items) override;
  bool IsEnd() const override { return m_end; }
  std::uint32_t GetReturnedCount() const override { return m_returned; }
  std::uint32_t GetPageSize() const override { return m_pageSize; }

  // One listing call of at most count records; the items it appended.
  std::uint32_t FetchPage(std::uint32_t count, bool matchOnly, fs_item_list_t& items);
  // The object of the path's exact key, or null.
  std::shared_ptr<CFsItemInfo> FindOne();

 private:
  std::uint32_t m_returned = 0;
  bool m_end = false;
  std::unique_ptr<OSCMN_sListCursorType> m_cursor;
  std::shared_ptr<const CStoreOncePath> m_path;
  std::shared_ptr<CStoreOnceApi> m_api;
  std::shared_ptr<CStoreOnceRawCmdConnection> m_raw;
  std::uint32_t m_pageSize;
  listing_bound_t m_bound;
};

}  // namespace storeonce
