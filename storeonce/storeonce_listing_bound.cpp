// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_listing_bound.h"

#include <cstring>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_options.h"

namespace storeonce {

listing_bound_t::listing_bound_t(std::string what)
    : listing_bound_t(std::move(what), CStoreOnceLibCtx::Instance()->GetOptions()->listingMaxPages,
                      CStoreOnceLibCtx::Instance()->GetOptions()->listingMaxItems) {}

listing_bound_t::listing_bound_t(std::string what, std::uint32_t maxPages, std::uint32_t maxItems)
    : m_what(std::move(what)), m_maxPages(maxPages), m_maxItems(maxItems) {}

void listing_bound_t::BeforePage(const void* cursor, std::size_t size) {
  if (m_pages >= m_maxPages) {
    throw exc::runtime_exc_t(util::str_format_numbered("The StoreOnce listing of %1 did not end within %2 pages.",
                                                       m_what, util::to_str(m_maxPages)));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(cursor);
  m_cursorBefore.assign(bytes, bytes + size);
}

void listing_bound_t::AfterPage(const void* cursor, bool more, std::uint64_t items) {
  ++m_pages;
  m_items += items;
  if (m_items > m_maxItems) {
    throw exc::runtime_exc_t(util::str_format_numbered("The StoreOnce listing of %1 holds more than %2 items.", m_what,
                                                       util::to_str(m_maxItems)));
  }
  if (more && std::memcmp(cursor, m_cursorBefore.data(), m_cursorBefore.size()) == 0) {
    throw exc::runtime_exc_t(util::str_format_numbered(
        "The StoreOnce library answered a page of the listing of %1 with more to follow without moving its cursor.",
        m_what));
  }
}

}  // namespace storeonce
