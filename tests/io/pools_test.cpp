// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/singleton_manager.h"
#include "io/block/bufs_pool.h"
#include "io/block/content_buf.h"
#include "io/pool/obj_pool.h"
#include "io/pool/pooled_buffer.h"
#include "io/pool/pools_mngr.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using testing::HasSubstr;

// Counts constructions and destructions, and can refuse to be built or re-initialised.
struct counted_t {
  // The counter is shared by the whole process, so tests that check it read it first and compare
  // against that base instead of zero.
  static inline std::atomic<int> alive{0};
  // Works once: whichever of the constructor or Init sees it set clears it before throwing, so the
  // next attempt succeeds without a reset.
  static inline bool failNext = false;

  explicit counted_t(int v) : value(v) {
    if (failNext) {
      failNext = false;
      throw std::runtime_error("cannot build");
    }
    // Counted after the possible throw, because a constructor that throws leaves no object whose
    // destructor could take the count back.
    ++alive;
  }
  ~counted_t() { --alive; }
  // Called in place of the constructor when CObjPool hands out a kept object. After a throw, value
  // still holds its old number.
  void Init(int v) {
    if (failNext) {
      failNext = false;
      throw std::runtime_error("cannot init");
    }
    value = v;
  }
  int value;
};

using testsupport::what_of;

TEST(RecordPool, KeepsTwelveFreeRecordsAndFreesTheRest) {
  const int base = counted_t::alive;
  auto records = std::make_shared<pool::TObjPoolEx<counted_t>>();
  {
    // The inner scope drops all thirteen references at its end, which returns thirteen records to
    // a pool that keeps twelve.
    std::vector<pool::TObjPoolExPtr<counted_t>> refs;
    for (int i = 0; i < 13; ++i) refs.push_back(records->Alloc(i));
    EXPECT_EQ(records->GetLiveCount(), 13u);
    EXPECT_EQ(counted_t::alive, base + 13);
  }
  EXPECT_EQ(records->GetFreeCount(), 12u);
  // The live count takes in free records as well as those in use: 13 while all are referenced,
  // then 12 once the surplus one is freed.
  EXPECT_EQ(records->GetLiveCount(), 12u);
  EXPECT_EQ(counted_t::alive, base) << "objects are released at the last reference, records are kept";
}

TEST(RecordPool, ReusesTheLastReturnedRecordWithANewObject) {
  auto records = std::make_shared<pool::TObjPoolEx<counted_t>>();
  auto first = records->Alloc(1);
  auto second = records->Alloc(2);
  // Read while the reference still holds its record, and later used only to compare addresses.
  auto* lastReturned = second.GetRecord();
  first.Release();
  second.Release();
  // Free records are handed out last in, first out. The record of second came back after that of
  // first, so it is the one taken here.
  auto again = records->Alloc(7);
  EXPECT_EQ(again.GetRecord(), lastReturned);
  EXPECT_EQ(again.UseCount(), 1);
  EXPECT_EQ(again->value, 7);
}

TEST(RecordPool, CopyAndSelfAssignmentCountCorrectly) {
  auto records = std::make_shared<pool::TObjPoolEx<counted_t>>();
  auto ref = records->Alloc(1);
  auto copy = ref;
  EXPECT_EQ(ref.UseCount(), 2);
  copy = ref;
  // The alias gives a true self-assignment without spelling out copy = copy, which compilers may
  // warn about. Dropping the old reference before adding the new one must not lose the record.
  auto& alias = copy;
  copy = alias;
  EXPECT_EQ(ref.UseCount(), 2);
  pool::TObjPoolExPtr<counted_t> empty;
  pool::TObjPoolExPtr<counted_t> emptyCopy(empty);
  EXPECT_TRUE(emptyCopy.IsEmpty());
  EXPECT_EQ(what_of([&] { empty.Get(); }), "nullptr");
}

TEST(RecordPool, CountingARecordThatHasNoReferencesFails) {
  auto records = std::make_shared<pool::TObjPoolEx<counted_t>>();
  auto ref = records->Alloc(1);
  // A second handle on the record that the count does not know about.
  pool::TObjPoolExPtr<counted_t> stale(ref.GetRecord(), ref.GetPool());
  // The count falls from 1 to 0 here although stale still points at the record. The pool lives on
  // through records, and one free record is below the limit of twelve, so the pointer still leads
  // to an existing record.
  ref.Release();
  EXPECT_THAT(what_of([&] { pool::TObjPoolExPtr<counted_t> copy(stale); }),
              HasSubstr("Increment failed: Pool record is empty"));
  EXPECT_THAT(what_of([&] { stale.Release(); }), HasSubstr("Decrement failed: Pool record is empty"));
  // The failed Release still empties the handle, which leaves its destructor nothing to count
  // down.
  EXPECT_TRUE(stale.IsEmpty());
}

TEST(RecordPool, ARecordWhoseObjectCannotBeBuiltIsNotHandedOut) {
  auto records = std::make_shared<pool::TObjPoolEx<counted_t>>();
  counted_t::failNext = true;
  EXPECT_THROW(records->Alloc(1), std::runtime_error);
  // The record had been created before the object's constructor threw, so it goes to the free list
  // instead of being lost.
  EXPECT_EQ(records->GetFreeCount(), 1u);
  auto ref = records->Alloc(2);
  EXPECT_EQ(ref->value, 2);
}

TEST(RecordPool, OutlivesItsOwnerWhileReferencesExist) {
  auto records = std::make_shared<pool::TObjPoolEx<counted_t>>();
  auto ref = records->Alloc(5);
  std::weak_ptr<pool::TObjPoolEx<counted_t>> watch = records;
  // This drops the test's own ownership. From here on only ref keeps the pool alive, so releasing
  // ref also ends the pool.
  records.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(ref->value, 5);
  ref.Release();
  EXPECT_TRUE(watch.expired());
}

// A pooled object that holds a reference into its own pool (a chain of
// records): dropping the head destroys the object, which drops the next
// reference while the first release is still under way. Counting must not
// take a lock that the release holds, or the chain deadlocks.
struct chained_t {
  // Inside the initialiser, next names the parameter, not the field of the same name.
  explicit chained_t(pool::TObjPoolExPtr<chained_t> next) : next(std::move(next)) { ++alive; }
  ~chained_t() { --alive; }
  static inline std::atomic<int> alive{0};
  // Fields are destroyed after the destructor's body, so alive has already gone down when the next
  // record in the chain is released.
  pool::TObjPoolExPtr<chained_t> next;
};

TEST(RecordPool, AnObjectThatDropsAReferenceIntoItsOwnPoolIsReleased) {
  auto records = std::make_shared<pool::TObjPoolEx<chained_t>>();
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The release runs on its own thread so that a deadlock shows up as a timeout in the test thread
  // and does not hang it.
  std::thread worker([&records, &done] {
    pool::TObjPoolExPtr<chained_t> head;
    // Each pass moves the old head into the new object, so the last one built is the head and the
    // first one built has an empty next.
    for (int i = 0; i < 5; ++i) head = records->Alloc(std::move(head));
    // Holds the second object of the chain. Releasing head then destroys one object only, and
    // releasing copy brings down the other four in a nested run.
    auto copy = head->next;
    head.Release();
    copy.Release();
    // Set last, so a ready future means that both releases have returned.
    done.set_value();
  });
  if (finished.wait_for(testsupport::seconds_bound(10)) != std::future_status::ready) {
    worker.detach();  // deadlocked for good; the process ends with the test
    FAIL() << "releasing a chain of records deadlocked";
  }
  worker.join();
  EXPECT_EQ(chained_t::alive, 0);
  // Five records are below the limit of twelve, so the pool keeps them all.
  EXPECT_EQ(records->GetFreeCount(), 5u);
}

TEST(ObjectPool, KeepsTwelveFreeObjectsUnchangedAndDestroysTheRest) {
  const int base = counted_t::alive;
  auto objects = std::make_shared<pool::CObjPool<counted_t>>();
  {
    std::vector<pool::CObjPool<counted_t>::CObjRef> refs;
    for (int i = 0; i < 13; ++i) refs.push_back(objects->Take(i));
  }
  EXPECT_EQ(objects->GetFreeCount(), 12u);
  // Unlike the record pool, this one keeps the objects themselves constructed while they are free:
  // of thirteen, one is destroyed and twelve stay alive.
  EXPECT_EQ(counted_t::alive, base + 12) << "free objects wait unchanged";
  auto again = objects->Take(99);
  EXPECT_EQ(again->value, 99) << "re-initialised by Init";
  EXPECT_EQ(again.UseCount(), 1);
  // Eleven objects are free and one is in use at this point. Once again is released as well, none
  // of the twelve may remain.
  objects.reset();
  again.Release();
  EXPECT_EQ(counted_t::alive, base);
}

TEST(ObjectPool, AFailedReinitialisationReturnsTheObjectToTheFreeList) {
  const int base = counted_t::alive;
  auto objects = std::make_shared<pool::CObjPool<counted_t>>();
  // Puts one constructed object on the free list, so that the second Take goes through Init and
  // not through the constructor.
  objects->Take(1).Release();
  ASSERT_EQ(objects->GetFreeCount(), 1u);
  counted_t::failNext = true;
  EXPECT_THROW(objects->Take(2), std::runtime_error);
  EXPECT_EQ(objects->GetFreeCount(), 1u);
  // Still one object in total: the failed Init neither destroyed it nor made the pool build
  // another.
  EXPECT_EQ(objects->GetLiveCount(), 1u);
  objects.reset();
  EXPECT_EQ(counted_t::alive, base);
}

TEST(ObjectPool, AssignmentOfTheSameObjectChangesNoCount) {
  auto objects = std::make_shared<pool::CObjPool<counted_t>>();
  auto a = objects->Take(1);
  auto b = a;
  EXPECT_EQ(a.UseCount(), 2);
  b = a;
  EXPECT_EQ(a.UseCount(), 2);
  pool::CObjPool<counted_t>::CObjRef empty;
  auto emptyCopy = empty;
  EXPECT_TRUE(emptyCopy.IsEmpty());
  // Assigning an empty reference gives up the one b held, so the count goes from 2 to 1.
  b = empty;
  EXPECT_EQ(a.UseCount(), 1);
}

TEST(PooledBuffer, ReusesAReleasedVectorWithItsCapacity) {
  pool::pooled_buffer_t big(std::uint64_t{1024 * 1024});
  const char* memory = big.data();
  big.Release();
  // Shrinking a vector to 16 bytes does not reallocate it, so both the address and the 1 MiB
  // capacity survive.
  pool::pooled_buffer_t small(std::uint64_t{16});
  EXPECT_EQ(small.size(), 16u);
  EXPECT_EQ(small.data(), memory) << "the 1 MiB vector is reused without allocating";
  EXPECT_GE(small->capacity(), 1024u * 1024u);
}

TEST(PooledBuffer, EmptySizesAndCopies) {
  pool::pooled_buffer_t zero(std::uint64_t{0});
  // IsEmpty tells whether a vector is held, not whether it has bytes. A buffer of size zero is
  // therefore not empty.
  EXPECT_FALSE(zero.IsEmpty());
  EXPECT_EQ(zero.size(), 0u);
  pool::pooled_buffer_t fromEmpty(pool::byte_vector_t{});
  EXPECT_FALSE(fromEmpty.IsEmpty());
  EXPECT_EQ(fromEmpty.size(), 0u);
  pool::pooled_buffer_t bytes(pool::byte_vector_t{'a', 'b', 'c'});
  EXPECT_TRUE(bytes.EqualBytes("abc", 3));
  bytes.resize(5);
  EXPECT_EQ(bytes.size(), 5u);
  // A default-constructed buffer can be asked for its size and compared too, and answers as zero
  // bytes.
  pool::pooled_buffer_t none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.EqualBytes("", 0));
}

TEST(PoolsManager, ConcurrentFirstCallsYieldOneManager) {
  std::vector<std::thread> threads;
  // Sized beforehand so that each thread writes its own element. No lock is needed, and the vector
  // never moves under the threads.
  std::vector<pool::CPoolsMngr*> seen(8);
  // The index is captured by value because the loop changes i while the threads start.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = pool::CPoolsMngr::Instance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<pool::CPoolsMngr*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_NE(seen[0]->GetContentBufPool(), nullptr);
  EXPECT_NE(seen[0]->GetByteVectorPool(), nullptr);
}

TEST(PoolsManager, LivesFromTheSingletonManagersInitToItsDisposeAndItsPoolsLongerStill) {
  // Allocated before Dispose, so that a reference into the manager's pool outlasts the manager.
  io::block::content_ref_t content = io::block::AllocContentBuf(10);
  std::weak_ptr<pool::CPoolsMngr::content_buf_pool_t> records = content.GetPool();
  util::CSingletonManager::Dispose();
  const std::string error = what_of([] { pool::CPoolsMngr::InstanceShared(); });
  EXPECT_THAT(error, HasSubstr("Singleton manager is not initialized"));
  EXPECT_THAT(error, HasSubstr("Failed to get singleton. Type: ["));
  EXPECT_NO_THROW(io::block::bufs_pool_t::Instance()) << "a block buffer pool still in use is still found";
  EXPECT_FALSE(records.expired()) << "a reference in use keeps its pool";
  // Writes the last of the ten bytes after Dispose, while content still keeps the memory.
  content->GetData()[9] = 1;
  content.Release();
  EXPECT_TRUE(records.expired());
  // Brings back the process-wide manager that this test disposed of, which later tests in the same
  // process also need.
  util::CSingletonManager::Init();
  EXPECT_NE(pool::CPoolsMngr::InstanceShared()->GetContentBufPool(), nullptr);
}

}  // namespace
