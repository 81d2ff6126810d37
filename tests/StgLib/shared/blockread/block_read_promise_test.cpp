// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/block_read_promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/StgLib/shared/cloud/cloud_block_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using cloudtest::content_text;
using cloudtest::make_content;
using testsupport::what_of;

TEST(BlockReadPromiseTest, FailureBeforeInfoIsRaisedWhileSizeStaysUninitialized) {
  CBlockReadPromise promise;
  promise.SetError(exc::runtime_exc_t("connection lost"));
  EXPECT_EQ(what_of([&] { promise.LoadContent(); }), "connection lost\n--tr:Failed to request block content.");
  EXPECT_EQ(what_of([&] { promise.GetCompressedDataSize(); }),
            "Block read promise: content size was requested prior to initialization");
  EXPECT_EQ(what_of([&] { promise.GetCompression(); }),
            "Block read promise: compression level was requested prior to initialization");
  promise.SetInfo(4096, 7);
  EXPECT_EQ(promise.GetCompressedDataSize(), 4096u);
  EXPECT_EQ(promise.GetCompression(), 7);
}

TEST(BlockReadPromiseTest, ForeignFailureBecomesARuntimeErrorWithItsText) {
  CBlockReadPromise promise;
  promise.SetError(std::runtime_error("socket closed"));
  EXPECT_EQ(what_of<exc::runtime_exc_t>([&] { promise.LoadContent(); }),
            "socket closed\n--tr:Failed to request block content.");
}

TEST(BlockReadPromiseTest, FailureWinsOverContent) {
  CBlockReadPromise promise;
  promise.SetContent(make_content("data"));
  promise.SetError(exc::runtime_exc_t("late failure"));
  EXPECT_EQ(what_of([&] { promise.LoadContent(); }), "late failure\n--tr:Failed to request block content.");
}

TEST(BlockReadPromiseTest, EveryLoadReturnsANewReferenceToTheSameContent) {
  CBlockReadPromise promise;
  const io::block::content_ref_t content = make_content("payload");
  promise.SetContent(content);
  EXPECT_EQ(content.UseCount(), 2);
  const io::block::content_ref_t first = promise.LoadContent();
  const io::block::content_ref_t second = promise.LoadContent();
  EXPECT_EQ(first.GetRecord(), content.GetRecord());
  EXPECT_EQ(second.GetRecord(), content.GetRecord());
  EXPECT_EQ(content.UseCount(), 4);
  EXPECT_EQ(content_text(first), "payload");
}

TEST(BlockReadPromiseTest, NewContentReleasesTheOldOne) {
  CBlockReadPromise promise;
  const io::block::content_ref_t old = make_content("old");
  promise.SetContent(old);
  promise.SetContent(make_content("new"));
  EXPECT_EQ(old.UseCount(), 1);
  EXPECT_EQ(content_text(promise.LoadContent()), "new");
}

TEST(BlockReadPromiseTest, EmptyContentAnswersNoBlockWasRead) {
  CBlockReadPromise promise;
  promise.SetContent(io::block::content_ref_t());
  EXPECT_EQ(what_of([&] { promise.LoadContent(); }), "No block was read.\n--tr:Failed to request block content.");
}

TEST(BlockReadPromiseTest, PromiseNeverCompletedFailsAfterItsWaitLimit) {
  CBlockReadPromise promise(20);
  EXPECT_EQ(what_of([&] { promise.LoadContent(); }),
            "Failed to wait for block read operation to complete.\n--tr:Failed to request block content.");
  EXPECT_EQ(kBlockReadWaitMs, 3600000);
}

TEST(BlockReadPromiseTest, ExtentIsRefusedAndTheSourceIsReal) {
  CBlockReadPromise promise;
  EXPECT_FALSE(promise.IsSynthetic());
  EXPECT_EQ(what_of([&] { promise.GetExtent(); }), "Block read promise has no source extent");
}

// Consumers wait on many promises while a receive thread completes them
// with content or failures in another order; every consumer sees the
// outcome its promise got and every content reference is given back.
TEST(BlockReadPromiseStressTest, ConsumersSeeTheCompletionOfAnotherThread) {
  constexpr int kPromises = 200;
  std::vector<std::shared_ptr<CBlockReadPromise>> promises;
  std::vector<io::block::content_ref_t> contents;
  for (int i = 0; i < kPromises; ++i) {
    promises.push_back(std::make_shared<CBlockReadPromise>());
    contents.push_back(make_content("block " + std::to_string(i)));
  }
  std::atomic<int> good{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 4; ++c) {
    consumers.emplace_back([&, c] {
      for (int i = c; i < kPromises; i += 4) {
        for (int repeat = 0; repeat < 2; ++repeat) {
          try {
            const io::block::content_ref_t content = promises[i]->LoadContent();
            if (content_text(content) == "block " + std::to_string(i)) ++good;
          } catch (const exc::exc_base_t& e) {
            if (std::string(e.what()).find("read " + std::to_string(i) + " failed") != std::string::npos) ++failed;
          }
        }
      }
    });
  }
  std::thread receiver([&] {
    for (int i = kPromises - 1; i >= 0; --i) {
      promises[i]->SetInfo(7, 0xFF);
      if (i % 5 == 0) {
        promises[i]->SetError(exc::runtime_exc_t("read " + std::to_string(i) + " failed"));
      } else {
        promises[i]->SetContent(contents[i]);
      }
    }
  });
  receiver.join();
  for (auto& consumer : consumers) consumer.join();
  EXPECT_EQ(failed.load(), 2 * kPromises / 5);
  EXPECT_EQ(good.load(), 2 * (kPromises - kPromises / 5));
  promises.clear();
  for (const auto& content : contents) EXPECT_EQ(content.UseCount(), 1);
}

}  // namespace
}  // namespace stglib::shared
