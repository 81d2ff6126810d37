// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/block_map_store.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

// The registry never looks into a block map: any distinct pointer stands for one.
std::shared_ptr<IDigestBlockMap> block_map_handle(const std::shared_ptr<int>& owner) {
  // The aliasing constructor shares ownership of the int but exposes its address under the
  // interface type, so nothing may call through the handle. Handles made from one owner compare
  // equal, and the owner's use count tells how many are still held.
  return std::shared_ptr<IDigestBlockMap>(owner, reinterpret_cast<IDigestBlockMap*>(owner.get()));
}

TEST(BlockMapStoreTest, OneBlockMapPerStorage) {
  CBlockMapStore store;
  const util::guid_t id = util::guid_t::create_new();
  const std::string braced = util::guid_to_astr(id);
  EXPECT_EQ(testsupport::first_msg_of([&] { store.GetBlockMap(id); }),
            "Block map for storage '" + braced + "' not found");

  const auto first = std::make_shared<int>(1);
  const auto second = std::make_shared<int>(2);
  store.SetBlockMap(id, block_map_handle(first));
  EXPECT_EQ(testsupport::first_msg_of([&] { store.SetBlockMap(id, block_map_handle(second)); }),
            "Block map for storage '" + braced + "' was already set");
  EXPECT_EQ(store.GetBlockMap(id), block_map_handle(first));

  // Removing an id that was never set is accepted without an exception.
  store.RemoveBlockMap(util::guid_t::create_new());
  store.RemoveBlockMap(id);
  // Only the local pointer is left, so the removal made the store drop its reference. The id is
  // then free to be set again.
  EXPECT_EQ(first.use_count(), 1);
  store.SetBlockMap(id, block_map_handle(second));
  EXPECT_EQ(store.GetBlockMap(id), block_map_handle(second));
}

TEST(BlockMapStoreTest, TheProcessHasOneRegistry) {
  EXPECT_EQ(CBlockMapStore::Instance(), CBlockMapStore::Instance());
  // Two null pointers would also compare equal, so the instance is checked for presence as well.
  EXPECT_TRUE(CBlockMapStore::Instance());
}

}  // namespace
}  // namespace stglib::shared
