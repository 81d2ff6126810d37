// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/listing_bound.h"

#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/options/options.h"

namespace amazon_rest {
namespace {

// Zero can therefore never act as a bound itself: OrDefault(0, 100000) gives 100000, while 1 stays
// 1.
std::uint32_t OrDefault(std::uint32_t value, std::uint32_t usual) { return value == 0 ? usual : value; }

}  // namespace

// The options are read once, here, so a change to them later does not move the bounds of a listing
// already under way.
listing_bound_t::listing_bound_t(std::string what)
    : listing_bound_t(std::move(what), CAgentOptions::Instance().GetCloudListingMaxPages(),
                      CAgentOptions::Instance().GetCloudListingMaxEntries()) {}

listing_bound_t::listing_bound_t(std::string what, std::uint32_t maxPages, std::uint32_t maxEntries)
    : m_what(std::move(what)),
      m_maxPages(OrDefault(maxPages, kDefaultListingMaxPages)),
      m_maxEntries(OrDefault(maxEntries, kDefaultListingMaxEntries)) {}

void listing_bound_t::NextPage() {
  // m_pages starts at 1 for the first page, which makes no call here: with m_maxPages at 3, two
  // calls pass and the third throws. Testing before counting keeps m_pages from passing the bound.
  if (m_pages >= m_maxPages) {
    throw exc::runtime_exc_t(util::str_format("The %1 did not end within %2 pages.", m_what, util::to_str(m_maxPages)));
  }
  ++m_pages;
}

void listing_bound_t::Keeping(std::uint64_t entries) const {
  // Takes the running total, not one page's share; a total equal to the bound still passes.
  if (entries > m_maxEntries) {
    throw exc::runtime_exc_t(
        util::str_format("The %1 holds more than %2 entries.", m_what, util::to_str(m_maxEntries)));
  }
}

}  // namespace amazon_rest
