// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "block_fakes.h"
#include "io/block/zero_block_digest.h"

namespace {

using io::block::zero_block_digest_t;

TEST(ZeroBlockDigest, ComputesOncePerSize) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  zero_block_digest_t zeros(4096, calc);
  EXPECT_EQ(calc->calls, 1);
  pool::byte_vector_t digest;
  zeros.GetDigest(4096, digest);
  zeros.GetDigestRef(4096);
  EXPECT_EQ(calc->calls, 1);
  EXPECT_EQ(digest, test::fnv_digest(std::string(4096, '\0')));
  EXPECT_EQ(calc->types, std::vector<std::uint8_t>({0xFF}));
}

TEST(ZeroBlockDigest, AlternatingSizesRecomputeAndKeepHandedOutValues) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  zero_block_digest_t zeros(4096, calc);
  const pool::pooled_buffer_t first = zeros.GetDigestRef(4096);
  const io::block::content_ref_t firstBuffer = zeros.GetZeroBuffer(4096);
  zeros.GetDigestRef(100);
  zeros.GetDigestRef(4096);
  EXPECT_EQ(calc->calls, 3);
  EXPECT_EQ(*first, test::fnv_digest(std::string(4096, '\0')));
  EXPECT_EQ(firstBuffer->GetSize(), 4096u);
  EXPECT_EQ(zeros.GetCachedSize(), 4096);
}

TEST(ZeroBlockDigest, ReadOnlyFormsLeaveTheCacheAlone) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  const zero_block_digest_t zeros(4096, calc);
  EXPECT_EQ(*zeros.GetDigestRef(100), test::fnv_digest(std::string(100, '\0')));
  zeros.GetZeroContent(100);
  EXPECT_EQ(calc->calls, 3) << "another size is computed every time";
  EXPECT_EQ(zeros.GetCachedSize(), 4096);
  zeros.GetDigestRef(4096);
  EXPECT_EQ(calc->calls, 3) << "the cached size is answered from the cache";
}

TEST(ZeroBlockDigest, ZeroBufferHoldsExactlyTheZeroBytes) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  zero_block_digest_t zeros(4096, calc);
  // Dirty a pooled vector so that a reused one would show.
  { test::make_content(std::string(8192, 'x')); }
  const io::block::content_ref_t buffer = zeros.GetZeroBuffer(5000);
  EXPECT_EQ(test::content_text(*buffer), std::string(5000, '\0'));
}

TEST(ZeroBlockDigest, RecognisesOnlyTheZeroDigestOfThatSize) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  zero_block_digest_t zeros(4096, calc);
  const zero_block_digest_t& readOnly = zeros;
  const pool::byte_vector_t zero = test::fnv_digest(std::string(4096, '\0'));
  std::string oneByte(4096, '\0');
  oneByte[17] = 1;
  EXPECT_TRUE(zeros.IsZeroBlockDigest(4096, zero));
  EXPECT_TRUE(readOnly.IsZeroBlockDigest(4096, zero));
  EXPECT_FALSE(zeros.IsZeroBlockDigest(4096, test::fnv_digest(oneByte)));
  EXPECT_FALSE(zeros.IsZeroBlockDigest(4096, pool::byte_vector_t(zero.begin(), zero.begin() + 4)));
  EXPECT_FALSE(readOnly.IsZeroBlockDigest(100, zero));
}

TEST(ZeroBlockDigest, AnEmptyDigestNeverMatches) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  calc->empty = true;
  zero_block_digest_t zeros(4096, calc);
  const zero_block_digest_t& readOnly = zeros;
  EXPECT_FALSE(zeros.IsZeroBlockDigest(4096, pool::byte_vector_t()));
  EXPECT_FALSE(readOnly.IsZeroBlockDigest(4096, pool::byte_vector_t()));
  EXPECT_FALSE(readOnly.IsZeroBlockDigest(100, pool::byte_vector_t()));

  auto real = std::make_shared<test::fake_digest_calc_t>();
  const zero_block_digest_t normal(4096, real);
  EXPECT_FALSE(normal.IsZeroBlockDigest(4096, pool::byte_vector_t()));
}

TEST(ZeroBlockDigest, OneArgumentFormUsesTheInstalledCalculatorFactory) {
  auto previous = zero_block_digest_t::SetCalcFactory(nullptr);
  EXPECT_THROW(zero_block_digest_t(4096), exc::runtime_exc_t);
  std::uint64_t askedFor = 0;
  zero_block_digest_t::SetCalcFactory([&askedFor](std::uint64_t blockSize) {
    askedFor = blockSize;
    return std::make_shared<test::fake_digest_calc_t>();
  });
  const zero_block_digest_t zeros(8192);
  EXPECT_EQ(askedFor, 8192u);
  EXPECT_EQ(zeros.GetCachedSize(), 8192);
  zero_block_digest_t::SetCalcFactory(previous);
}

// Every opened storage makes one: the factory's objects compute a size's digest once for the
// process, and a newly installed factory is never answered with the old one's digests.
TEST(ZeroBlockDigest, FactoryMadeObjectsShareEachSizesDigestUntilAnotherFactoryIsInstalled) {
  // Digests of the salt and the plain bytes, counted across every calculator the factory makes.
  class counted_calc_t : public io::IDigestCalc {
   public:
    counted_calc_t(int& calls, std::string salt) : m_calls(calls), m_salt(std::move(salt)) {}
    pool::pooled_buffer_t CalcDigest(std::uint8_t, const io::block::CContentBuf& content) override {
      ++m_calls;
      return pool::pooled_buffer_t(test::fnv_digest(m_salt + test::content_text(content)));
    }

   private:
    int& m_calls;
    std::string m_salt;
  };
  int calls = 0;
  auto install = [&calls](std::string salt) {
    return zero_block_digest_t::SetCalcFactory([&calls, salt](std::uint64_t) -> std::shared_ptr<io::IDigestCalc> {
      return std::make_shared<counted_calc_t>(calls, salt);
    });
  };
  auto previous = install("");
  const zero_block_digest_t first(8192);
  const zero_block_digest_t second(8192);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*second.GetDigestRef(8192), test::fnv_digest(std::string(8192, '\0')));
  zero_block_digest_t third(4096);
  EXPECT_EQ(calls, 2) << "another size is another digest";
  EXPECT_EQ(test::content_text(*third.GetZeroBuffer(4096)), std::string(4096, '\0'));
  EXPECT_EQ(test::content_text(*first.GetZeroContent(8192)), std::string(8192, '\0'));
  EXPECT_EQ(calls, 2) << "the zero bytes need no digest";

  install("other");
  const zero_block_digest_t fresh(8192);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(*fresh.GetDigestRef(8192), test::fnv_digest("other" + std::string(8192, '\0')));
  zero_block_digest_t::SetCalcFactory(previous);
}

// Storages open on several threads at once: their factory-made objects and the factory check share
// the process's table of digests, and each object still holds its size's digest.
TEST(ZeroBlockDigest, ObjectsMadeOnManyThreadsAtOnceEachHoldTheirSizesDigest) {
  auto previous = zero_block_digest_t::SetCalcFactory(
      [](std::uint64_t) -> std::shared_ptr<io::IDigestCalc> { return std::make_shared<test::fake_digest_calc_t>(); });
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  const std::uint64_t sizes[] = {512, 4096, 8192};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::uint64_t size = sizes[(t + i) % 3];
        if (!zero_block_digest_t::HasCalcFactory()) ++wrong;
        const zero_block_digest_t zeros(size);
        if (*zeros.GetDigestRef(size) != test::fnv_digest(std::string(size, '\0'))) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  zero_block_digest_t::SetCalcFactory(previous);
  EXPECT_EQ(zero_block_digest_t::HasCalcFactory(), static_cast<bool>(previous));
}

// A chain's storages open side by side and each asks for its block size's digest at once: one of
// them computes it, the others wait for that digest instead of digesting a zero block of their own.
TEST(ZeroBlockDigest, ObjectsMadeAtOnceForASizeNotYetKnownComputeItOnce) {
  class slow_counted_calc_t : public io::IDigestCalc {
   public:
    explicit slow_counted_calc_t(std::atomic<int>& calls) : m_calls(calls) {}
    pool::pooled_buffer_t CalcDigest(std::uint8_t, const io::block::CContentBuf& content) override {
      ++m_calls;
      // Long enough for every other thread to reach the cache while this one computes.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return pool::pooled_buffer_t(test::fnv_digest(test::content_text(content)));
    }

   private:
    std::atomic<int>& m_calls;
  };
  std::atomic<int> calls{0};
  auto previous = zero_block_digest_t::SetCalcFactory([&calls](std::uint64_t) -> std::shared_ptr<io::IDigestCalc> {
    return std::make_shared<slow_counted_calc_t>(calls);
  });
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      const zero_block_digest_t zeros(16384);
      if (*zeros.GetDigestRef(16384) != test::fnv_digest(std::string(16384, '\0'))) ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(calls.load(), 1);
  zero_block_digest_t::SetCalcFactory(previous);
}

// A damaged storage may claim any block size, and its blocks any length: the process keeps a
// bounded number of digests for them, while the block sizes storages use stay known and each
// answer stays the digest of a zero block of the size asked for.
TEST(ZeroBlockDigest, ManyDistinctSizesKeepTheTableBoundedAndEveryDigestRight) {
  class counted_calc_t : public io::IDigestCalc {
   public:
    explicit counted_calc_t(int& calls) : m_calls(calls) {}
    pool::pooled_buffer_t CalcDigest(std::uint8_t, const io::block::CContentBuf& content) override {
      ++m_calls;
      return pool::pooled_buffer_t(test::fnv_digest(test::content_text(content)));
    }

   private:
    int& m_calls;
  };
  int calls = 0;
  auto previous = zero_block_digest_t::SetCalcFactory(
      [&calls](std::uint64_t) -> std::shared_ptr<io::IDigestCalc> { return std::make_shared<counted_calc_t>(calls); });
  const auto zeros_of = [](std::uint64_t size) { return test::fnv_digest(std::string(size, '\0')); };
  const zero_block_digest_t storage(std::uint64_t{1} << 20);
  zero_block_digest_t blocks(4096);
  ASSERT_EQ(calls, 2);

  constexpr std::uint64_t kSizes = 1500;
  int wrong = 0;
  for (std::uint64_t size = 1; size <= kSizes; ++size) {
    // A storage header's block size, and a block length within a storage of 4096-byte blocks.
    const zero_block_digest_t claimed(size);
    if (*claimed.GetDigestRef(size) != zeros_of(size)) ++wrong;
    if (!blocks.IsZeroBlockDigest(size, zeros_of(size))) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  // Every power of two up to 1024, the two sizes of the storages and a few others at most.
  EXPECT_LE(zero_block_digest_t::KnownDigestCount(), 11u + 2u + zero_block_digest_t::kMostOtherSizesKept);

  const int before = calls;
  const zero_block_digest_t another(std::uint64_t{1} << 20);
  const zero_block_digest_t alike(4096);
  EXPECT_EQ(calls, before) << "the storages' block sizes are still known";
  EXPECT_EQ(*another.GetDigestRef(std::uint64_t{1} << 20), zeros_of(std::uint64_t{1} << 20));
  EXPECT_EQ(*alike.GetDigestRef(4096), zeros_of(4096));
  // A size let go is computed again, to the same digest.
  for (const std::uint64_t size : {std::uint64_t{3}, std::uint64_t{1000}, kSizes}) {
    const zero_block_digest_t again(size);
    EXPECT_EQ(*again.GetDigestRef(size), zeros_of(size)) << size;
    EXPECT_TRUE(blocks.IsZeroBlockDigest(size, zeros_of(size))) << size;
  }
  zero_block_digest_t::SetCalcFactory(previous);
  EXPECT_EQ(zero_block_digest_t::KnownDigestCount(), 0u);
}

TEST(ZeroBlockDigest, AFailingCalculatorKeepsTheCache) {
  auto calc = std::make_shared<test::fake_digest_calc_t>();
  zero_block_digest_t zeros(4096, calc);
  calc->fail = true;
  EXPECT_THROW(zeros.GetDigestRef(100), exc::runtime_exc_t);
  EXPECT_EQ(zeros.GetCachedSize(), 4096);
}

}  // namespace
