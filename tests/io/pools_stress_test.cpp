// SPDX-License-Identifier: GPL-3.0-or-later
// Eight threads take, fill, copy, hand over, serialise and release blocks
// through every pool at once; areas made on one thread are checked and let go
// on another. Afterwards every pooled object must be accounted for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/area/area.h"
#include "io/area/data_area.h"
#include "io/block/block_rec.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/pool/obj_pool.h"
#include "io/pool/pools_mngr.h"

namespace {

struct stamp_t {
  std::uint32_t thread;
  std::uint32_t iteration;
  std::uint64_t size;
};

constexpr std::uint64_t kSizes[] = {100, 4096, 300000, 1024 * 1024};

io::area::area_ptr_t make_area(std::uint32_t thread, std::uint32_t iteration) {
  const std::uint64_t size = kSizes[(thread + iteration) % 4];
  io::block::content_ref_t content = io::block::AllocContentBuf(size);
  const stamp_t stamp{thread, iteration, size};
  std::memcpy(content->GetData(), &stamp, sizeof stamp);
  content->GetData()[size - 1] = static_cast<std::uint8_t>(thread * 31 + iteration);
  pool::pooled_buffer_t digest(&stamp, sizeof stamp);
  auto data = io::block::CDataBlock::Create(size, 0xFF, content, digest, nullptr);
  auto fib = io::block::CreateFibBlock(std::uint64_t{iteration} * size, iteration, data);
  return std::make_shared<io::area::CDataArea>(iteration, fib);
}

// The content still holds what its maker wrote: no other user got the buffer.
bool intact(const io::area::area_ptr_t& area) {
  auto& data = area->GetFibBlock(0)->GetDataBlock();
  stamp_t stamp;
  std::memcpy(&stamp, data.GetDigest().data(), sizeof stamp);
  const io::block::content_ref_t content = data.GetContentRef();
  if (content->GetSize() != stamp.size) return false;
  if (std::memcmp(content->GetData(), &stamp, sizeof stamp) != 0) return false;
  return content->GetData()[stamp.size - 1] == static_cast<std::uint8_t>(stamp.thread * 31 + stamp.iteration);
}

// Takes every free FIB block and data block once, so that the references
// they kept while waiting (data blocks, contents, digests) are let go.
void flush_waiting_references() {
  auto* manager = pool::CPoolsMngr::Instance();
  std::vector<io::block::fib_block_ref_t> fibs;
  while (manager->GetFibBlockPool()->GetFreeCount() > 0) fibs.push_back(manager->GetFibBlockPool()->Take());
  fibs.clear();
  std::vector<io::block::data_block_ref_t> blocks;
  while (manager->GetDataBlockPool()->GetFreeCount() > 0)
    blocks.push_back(io::block::CDataBlock::Create(0, 0xFF, {}, {}, nullptr));
  blocks.clear();
}

TEST(PoolsStress, EightThreadsTakeCopyAndReleaseWithoutLeaks) {
  constexpr int kThreads = 8;
  constexpr std::uint32_t kIterations = 400;
  std::mutex queueLock;
  std::deque<io::area::area_ptr_t> handedOver;
  std::atomic<int> damaged{0};
  std::atomic<int> checked{0};

  auto worker = [&](std::uint32_t thread) {
    for (std::uint32_t i = 0; i < kIterations; ++i) {
      io::area::area_ptr_t mine = make_area(thread, i);
      if (!intact(mine)) ++damaged;
      io::area::area_ptr_t theirs;
      {
        std::lock_guard<std::mutex> lock(queueLock);
        handedOver.push_back(mine);
        if (handedOver.size() > 16) {
          theirs = handedOver.front();
          handedOver.pop_front();
        }
      }
      mine.reset();
      if (!theirs) continue;
      if (!intact(theirs)) ++damaged;
      ++checked;
      io::area::area_ptr_t clone = theirs->Clone();
      if (theirs->GetLength() <= 4096) {
        io::mem_stream_tt<> out;
        io::area::serialize_area(theirs, out);
        io::mem_stream_tt<> in(out.get_buffer());
        if (!intact(io::area::deserialize_area(in))) ++damaged;
      }
      io::block::content_ref_t shared = theirs->GetFibBlock(0)->GetDataBlock().GetContentRef();
      theirs.reset();
      if (!intact(clone)) ++damaged;
      io::block::content_ref_t reused = io::block::ReuseContentBuf(std::move(shared), 8);
      io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
      record->SetBuf(std::make_shared<io::block::buf_t>(8, reused->GetData()));
      io::block::BlockRecPtr copy = record;
      record.Reset();
    }
  };
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  for (const auto& area : handedOver)
    if (!intact(area)) ++damaged;
  handedOver.clear();

  EXPECT_EQ(damaged, 0);
  EXPECT_GT(checked, 0);
  flush_waiting_references();
  auto* manager = pool::CPoolsMngr::Instance();
  EXPECT_EQ(manager->GetFibBlockPool()->GetLiveCount(), manager->GetFibBlockPool()->GetFreeCount());
  EXPECT_EQ(manager->GetDataBlockPool()->GetLiveCount(), manager->GetDataBlockPool()->GetFreeCount());
  EXPECT_EQ(manager->GetContentBufPool()->GetLiveCount(), manager->GetContentBufPool()->GetFreeCount());
  EXPECT_EQ(manager->GetByteVectorPool()->GetLiveCount(), manager->GetByteVectorPool()->GetFreeCount());
  EXPECT_LE(manager->GetContentBufPool()->GetFreeCount(), 12u);
  EXPECT_LE(io::block::BlockRecPool::Instance().GetPooledCount(), 10u);
  EXPECT_LE(io::block::bufs_pool_t::Instance()->GetPooledCount(), 17u);
}

// Threads copy and drop references to the same pooled objects as fast as
// they can, in both pool families: no count is lost or doubled, so each
// object is destroyed exactly once, after its last reference, and goes back
// to its free list.
struct shared_object_t {
  explicit shared_object_t(int v) : value(v) { ++alive; }
  ~shared_object_t() { --alive; }
  void Init(int v) { value = v; }
  static inline std::atomic<int> alive{0};
  int value;
};

TEST(PoolsStress, ConcurrentCopiesAndReleasesKeepEveryCountExact) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  auto records = std::make_shared<pool::TObjPoolEx<shared_object_t>>();
  auto objects = std::make_shared<pool::CObjPool<shared_object_t>>();
  {
    auto record = records->Alloc(1);
    auto object = objects->Take(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&record, &object] {
        for (int i = 0; i < kRounds; ++i) {
          pool::TObjPoolExPtr<shared_object_t> r1 = record;
          auto o1 = object;
          pool::TObjPoolExPtr<shared_object_t> r2 = r1;
          auto o2 = o1;
          if (r2->value != 1 || o2->value != 2) std::abort();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(record.UseCount(), 1);
    EXPECT_EQ(object.UseCount(), 1);
    EXPECT_EQ(shared_object_t::alive, 2);
  }
  EXPECT_EQ(shared_object_t::alive, 1) << "the record's object goes, the pooled object waits on its free list";
  EXPECT_EQ(records->GetFreeCount(), 1u);
  EXPECT_EQ(objects->GetFreeCount(), 1u);

  // The last reference of each object is dropped by whichever thread comes last.
  for (int round = 0; round < 200; ++round) {
    auto record = records->Alloc(3);
    auto object = objects->Take(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([copy = record, other = object]() mutable {
        copy.Release();
        other.Release();
      });
    record.Release();
    object.Release();
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(records->GetFreeCount(), 1u);
    ASSERT_EQ(objects->GetFreeCount(), 1u);
  }
  objects.reset();
  EXPECT_EQ(shared_object_t::alive, 0);
}

}  // namespace
