// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/dir_locks_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using testing::ElementsAre;
using locks_t = std::map<std::uint64_t, std::shared_ptr<IDirItemLock>>;

// The map iterates in ascending key order, so the result is sorted by item id and the tests can
// state an exact sequence. The lock pointers are not touched.
std::vector<std::uint64_t> ids_of(const locks_t& locks) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, lock] : locks) ids.push_back(id);
  return ids;
}

TEST(FolderLocksTest, LocksAreCountedPerItem) {
  CFolderLocks folder(9);
  const auto first = folder.Lock(3);
  // A repeated lock of item 3 hands back the same object and raises its count to 2, so it takes
  // two Unlock calls to free the item.
  const auto second = folder.Lock(3);
  EXPECT_EQ(first, second);
  // The count is read through the concrete class. The static cast checks nothing at run time and
  // relies on the folder handing out CDirItemLock objects.
  EXPECT_EQ(std::static_pointer_cast<CDirItemLock>(first)->GetLockCount(), 2u);
  folder.Unlock(3);
  EXPECT_TRUE(folder.IsLocked(3));
  folder.Unlock(3);
  EXPECT_FALSE(folder.IsLocked(3));
  EXPECT_TRUE(folder.IsEmpty());
  folder.Unlock(4);
  EXPECT_TRUE(folder.IsEmpty()) << "an item without a lock changes nothing";
}

TEST(FolderLocksTest, DeletionRenumbersLaterLocks) {
  CFolderLocks folder(9);
  const auto a = folder.Lock(1);
  const auto b = folder.Lock(4);
  const auto c = folder.Lock(7);
  // Item 2 has no lock, so the deletion is accepted. Ids above it drop by one (4 becomes 3, 7
  // becomes 6) and id 1 below it stays.
  folder.OnItemDeleted(2);
  EXPECT_EQ(a->GetItemId(), 1u);
  EXPECT_EQ(b->GetItemId(), 3u);
  EXPECT_EQ(c->GetItemId(), 6u);
  EXPECT_EQ(b->GetFolderKey(), 9u) << "the folder key stays for life";
  // Id 3 now belongs to the lock first taken as 4, so the refusal goes by the renumbered id.
  EXPECT_EQ(testsupport::first_msg_of([&] { folder.OnItemDeleted(3); }),
            "ASSERT: There is an active lock for the deleted item. Item ID: [3].");
}

TEST(FolderLocksTest, ARefusedDeletionRenumbersNoLock) {
  CFolderLocks folder(9);
  // The order of these two locks matters. If renumbering ran in the order of taking and met the
  // lock on 2 only afterwards, item 5 would already read 4 when the deletion was refused.
  const auto later = folder.Lock(5);
  const auto deleted = folder.Lock(2);
  EXPECT_EQ(testsupport::first_msg_of([&] { folder.OnItemDeleted(2); }),
            "ASSERT: There is an active lock for the deleted item. Item ID: [2].");
  EXPECT_EQ(later->GetItemId(), 5u) << "a lock taken before the deleted item's still names its own item";
  EXPECT_EQ(deleted->GetItemId(), 2u);
}

TEST(FolderLocksTest, LocksAreListedWithinBounds) {
  CFolderLocks folder(1);
  // The returned pointers are dropped, yet the locks are still listed below: a hold ends with
  // Unlock, not when the pointer goes away.
  for (std::uint64_t id : {1u, 2u, 4u, 5u}) folder.Lock(id);
  locks_t locks;
  // The lower bound is inclusive and the upper one exclusive, so 2 to 5 yields 2 and 4 but not 5.
  folder.GetLocks(2, 5, locks);
  EXPECT_THAT(ids_of(locks), ElementsAre(2u, 4u));
  locks.clear();
  folder.GetLocks(std::nullopt, std::nullopt, locks);
  EXPECT_THAT(ids_of(locks), ElementsAre(1u, 2u, 4u, 5u));
  locks.clear();
  // A missing lower bound starts at the first lock, while the upper bound 2 still leaves out item
  // 2 itself.
  folder.GetLocks(std::nullopt, 2, locks);
  EXPECT_THAT(ids_of(locks), ElementsAre(1u));
}

TEST(DirLocksMapTest, FoldersHaveAnEntryWhileTheyHoldALock) {
  CDirLocksMap map;
  const auto lock = map.Lock(100, 2);
  EXPECT_TRUE(map.HasFolder(100));
  EXPECT_TRUE(map.IsLocked(100, 2));
  EXPECT_FALSE(map.IsLocked(100, 3));
  EXPECT_FALSE(map.IsLocked(200, 2));
  // This was the folder's one lock, so its release also drops the folder's entry from the map.
  map.Unlock(lock);
  EXPECT_FALSE(map.HasFolder(100));
  map.Unlock(lock);  // its folder entry is gone: nothing happens
  map.OnItemErased(100, 0);
  // Seeded with a stray entry to show that the output is emptied even for a folder that has no
  // entry.
  locks_t locks{{5, nullptr}};
  map.GetLocks(100, std::nullopt, std::nullopt, locks);
  EXPECT_TRUE(locks.empty()) << "cleared first";
}

struct folder_t {
  folder_t()
      : header(std::make_shared<CTableVecHdr>(AllocMetaVecRoot<SDirItemRec>(*p.allocator, 11), 0)),
        items(CreateMetaVec<SDirItemRec>(header, p.allocator, 11)),
        locks(std::make_shared<CDirLocksMap>()) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      SDirItemRec record{};
      record.kind = kDirItemFolder;
      record.nameLength = 1;
      // The letter records the original position, 'a' for 0 up to 'h' for 7, so a name shows which
      // item a handle points at after ids have shifted.
      record.name[0] = static_cast<char>('a' + i);
      items->PushBack(record);
    }
  }
  // What the folder operations do when they delete an item.
  void erase(std::uint64_t id) {
    // The record goes before the lock map is asked. When the map refuses, the vector has already
    // shifted, so a refused erase should be the last use of the fixture.
    items->Erase(id);
    locks->OnItemErased(items->GetRootPage(), id);
  }
  pooltest::pool_t p;
  std::shared_ptr<CTableVecHdr> header;
  std::shared_ptr<IMetaVec<SDirItemRec>> items;
  std::shared_ptr<CDirLocksMap> locks;
};

TEST(DirItemAccessorTest, HandlesFollowTheirItemsWhenEarlierItemsAreDeleted) {
  folder_t f;
  CDirItemAccessor two(2, f.locks, f.items);
  CDirItemAccessor five(5, f.locks, f.items);
  EXPECT_EQ(two.GetFolderKey(), f.items->GetRootPage());
  // Deleting item 0 moves the handles from 2 to 1 and from 5 to 4. The letters 'c' and 'f' show
  // that they still reach their own records.
  f.erase(0);
  EXPECT_EQ(two.GetItemId(), 1u);
  EXPECT_EQ(five.GetItemId(), 4u);
  EXPECT_EQ(two.GetItemRec()->name[0], 'c');
  EXPECT_EQ(five.GetItemRec()->name[0], 'f');
  // Written through the handle and read back through the vector at index 4, which shows that both
  // reach the same record.
  five.GetItemRecRW()->name[0] = 'z';
  EXPECT_EQ(f.items->GetRecordRO(4)->name[0], 'z');
  EXPECT_EQ(testsupport::first_msg_of([&] { f.erase(1); }),
            "ASSERT: There is an active lock for the deleted item. Item ID: [1].");
}

TEST(DirItemAccessorTest, TwoHandlesOfOneItemShareItsLock) {
  folder_t f;
  const std::uint64_t key = f.items->GetRootPage();
  {
    CDirItemAccessor a(3, f.locks, f.items);
    {
      // The second accessor joins the existing lock, so the end of the inner scope gives up one of
      // two holds and item 3 stays locked.
      CDirItemAccessor b(3, f.locks, f.items);
      EXPECT_EQ(a.GetLock(), b.GetLock());
    }
    EXPECT_TRUE(f.locks->IsLocked(key, 3)) << "free only when both are gone";
  }
  EXPECT_FALSE(f.locks->IsLocked(key, 3));
  EXPECT_FALSE(f.locks->HasFolder(key));
}

}  // namespace
}  // namespace stglib::tstg
