// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace stglib::tstg {

// A view of one 4096-byte metadata page. It shares ownership of the memory
// it points into, so the page stays where it is while the view is held; the
// bank cache does not evict a bank while one of its pages is viewed. Hold
// the view, not its raw pointer, for as long as the page is used.
using page_ro_ptr_t = std::shared_ptr<const std::uint8_t[]>;
using page_rw_ptr_t = std::shared_ptr<std::uint8_t[]>;

// A record at `offset` inside a viewed page, sharing the page's ownership.
template <class T>
std::shared_ptr<const T> RecordInPage(const page_ro_ptr_t& page, std::uint64_t offset) {
  return std::shared_ptr<const T>(page, reinterpret_cast<const T*>(page.get() + offset));
}
template <class T>
std::shared_ptr<T> RecordInPage(const page_rw_ptr_t& page, std::uint64_t offset) {
  return std::shared_ptr<T>(page, reinterpret_cast<T*>(page.get() + offset));
}

}  // namespace stglib::tstg
