// SPDX-License-Identifier: GPL-3.0-or-later
// Opens a page stack over metadata pages filled from arbitrary bytes, with
// a root page id and a data page count taken from the input, looks data
// pages up, pushes and pops pages and frees the whole stack. Next fields and
// table slots are untrusted: a chain that loops or runs on must be refused,
// never followed for ever. A failure must be one of the program's
// exceptions.
//
// Input: bytes 0-7 the root page id, 8-15 the data page count, then page
// contents from page 0 of bank 0 on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/page_stack.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/meta_pages_fuzz.h"
#include "fuzz/support/fuzz_support.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  using stglib::tstg::CPageStack;
  if (size < 16) return 0;
  std::uint64_t root = 0;
  std::uint64_t dataPages = 0;
  std::memcpy(&root, data, 8);
  std::memcpy(&dataPages, data + 8, 8);
  metafuzz::pool_t pool(12, data + 16, size - 16);
  try {
    CPageStack stack(root, dataPages, pool.allocator);
    metafuzz::check(stack.GetTableCount() <= CPageStack::kMaxTables);
    for (std::uint64_t d : {std::uint64_t{0}, dataPages / 2, dataPages - 1, dataPages, ~std::uint64_t{0}}) {
      try {
        const std::uint64_t id = stack.GetPageId(d);
        metafuzz::check(stack.GetPageId(d) == id);
        stack.OpenPageRO(d);
      } catch (const exc::exc_base_t&) {
      }
    }
    for (int i = 0; i < 3; ++i) {
      try {
        stack.PopPage();
      } catch (const exc::exc_base_t&) {
      }
    }
    try {
      stack.PushPage();
    } catch (const exc::exc_base_t&) {
    }
    stack.Clear();
    metafuzz::check(stack.GetDataPageNum() == 0 && stack.GetTableCount() == 1);
  } catch (const exc::exc_base_t&) {
  }
  try {
    CPageStack::FreeAll(root, *pool.allocator);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
