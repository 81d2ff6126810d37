// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What keeps one paged listing of the library finite: a library that keeps
// answering pages with "more" set would otherwise make a listing loop and
// grow for ever. One listing's pages and the items it keeps are bounded by
// the options "StoreOnceListingMaxPages" and "StoreOnceListingMaxItems",
// and a page that says more follow must have moved the cursor, or the next
// call would ask for the same page again. One listing, one thread.
namespace storeonce {

class listing_bound_t {
 public:
  // `what` names the listing in the errors ("folder [h] S:/d/"); the bounds
  // are the library context's options.
  explicit listing_bound_t(std::string what);
  listing_bound_t(std::string what, std::uint32_t maxPages, std::uint32_t maxItems);

  // Before each call: refuses the page after the last one allowed. Keeps a
  // copy of the cursor to compare the page's cursor with.
  void BeforePage(const void* cursor, std::size_t size);
  // After a page that kept `items` more items.
  void AfterPage(const void* cursor, bool more, std::uint64_t items);

 private:
  std::string m_what;
  std::uint32_t m_maxPages;
  std::uint32_t m_maxItems;
  std::uint32_t m_pages = 0;
  std::uint64_t m_items = 0;
  std::vector<std::uint8_t> m_cursorBefore;
};

}  // namespace storeonce
