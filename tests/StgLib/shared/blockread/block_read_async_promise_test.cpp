// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/block_read_async_promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/StgLib/shared/stgfile/mem_extent.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace block_read_async_promise_test {

using testsupport::first_msg_of;
using testsupport::what_of;

TEST(BlockReadAsyncPromiseTest, CompletionTrimsTheReadToTheCompressedSize) {
  io::block::content_ref_t content = io::block::AllocContentBuf(4096);
  std::memset(content->GetData(), 0x5A, 4096);
  auto promise = std::make_shared<CBlockReadAsyncPromise>(content, 7, 3000);
  EXPECT_EQ(content.UseCount(), 2);
  promise->OnCompleted();
  io::block::content_ref_t loaded = promise->LoadContent();
  EXPECT_EQ(loaded->GetSize(), 3000u);
  EXPECT_EQ(loaded->GetData()[2999], 0x5A);
  EXPECT_EQ(promise->GetCompression(), 7);
  EXPECT_EQ(promise->GetCompressedDataSize(), 3000u);
  EXPECT_FALSE(promise->IsSynthetic());
  EXPECT_EQ(first_msg_of([&] { promise->GetExtent(); }), "Async block read promise has no source extent");
  promise.reset();
  EXPECT_EQ(content.UseCount(), 2);
}

TEST(BlockReadAsyncPromiseTest, ACompletionThatCannotSetTheSizeWakesTheLoaderWithTheFailure) {
  auto promise = std::make_shared<CBlockReadAsyncPromise>(io::block::content_ref_t(), 0xFF, 10);
  EXPECT_EQ(first_msg_of([&] { promise->OnCompleted(); }), "nullptr");
  EXPECT_EQ(what_of([&] { promise->LoadContent(); }), "nullptr\n--tr:Failed to read content");
}

TEST(BlockReadAsyncPromiseTest, FailureIsRethrownByEveryLoad) {
  auto promise = std::make_shared<CBlockReadAsyncPromise>(io::block::AllocContentBuf(10), 0xFF, 10);
  promise->OnFailed(exc::runtime_exc_t("device lost"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(what_of([&] { promise->LoadContent(); }), "device lost\n--tr:Failed to read content");
}

// Many blocks read in mode 1 at once: each read completes on a thread of its
// own after a short delay while several consumers load the blocks' contents.
TEST(BlockReadAsyncPromiseTest, StressConsumersReceiveEveryAsyncBlock) {
  constexpr int kBlocks = 64;
  constexpr std::uint64_t kSize = 3000;
  const std::string bytes = stgtest::scrambled(kBlocks * 4096);
  auto extent = std::make_shared<stgtest::mem_extent_t>(bytes);
  std::mutex threadsLock;
  std::vector<std::thread> completions;
  extent->runner = [&](std::function<void()> work) {
    std::lock_guard<std::mutex> lock(threadsLock);
    completions.emplace_back([work] {
      std::this_thread::yield();
      work();
    });
  };
  CDataBlockReader reader(1048576, 0);
  std::vector<io::block::data_block_ref_t> blocks;
  for (int i = 0; i < kBlocks; ++i)
    blocks.push_back(reader.ReadBlock(extent, SDataBlockRef::InitInBlock(i * 4096, 0xFF, kSize, 4096, kSize), {},
                                      nullptr, EReadAsync));
  std::atomic<int> matches{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 4; ++c) {
    consumers.emplace_back([&, c] {
      for (int i = c; i < kBlocks; i += 4) {
        io::block::CContentBuf* content = blocks[i]->GetContentBuf();
        const std::string got(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
        if (got == bytes.substr(i * 4096, kSize)) ++matches;
      }
    });
  }
  for (auto& t : consumers) t.join();
  {
    std::lock_guard<std::mutex> lock(threadsLock);
    for (auto& t : completions) t.join();
  }
  EXPECT_EQ(matches.load(), kBlocks);
}

}  // namespace block_read_async_promise_test
}  // namespace stglib::shared
