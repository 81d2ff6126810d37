// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// What keeps one listing of the S3 or Glacier service finite. The pagers
// already refuse a page whose markers do not move; a service that keeps
// answering "truncated" with markers that do move would still make a
// listing loop for ever, and grow where the pages are kept. So a listing
// asks for at most "CloudListingMaxPages" pages and keeps at most
// "CloudListingMaxEntries" entries (0 keeps the default of either). One
// listing, one thread at a time.
namespace amazon_rest {

inline constexpr std::uint32_t kDefaultListingMaxPages = 100000;
inline constexpr std::uint32_t kDefaultListingMaxEntries = 1000000;

class listing_bound_t {
 public:
  // `what` names the listing in the errors ("the object listing of bucket
  // 'b' under prefix 'p'"); the bounds are the agent options'.
  explicit listing_bound_t(std::string what);
  listing_bound_t(std::string what, std::uint32_t maxPages, std::uint32_t maxEntries);

  // Before asking for the page after the first.
  void NextPage();
  // The entries the listing keeps now.
  void Keeping(std::uint64_t entries) const;

 private:
  std::string m_what;
  std::uint32_t m_maxPages;
  std::uint32_t m_maxEntries;
  std::uint32_t m_pages = 1;
};

}  // namespace amazon_rest
