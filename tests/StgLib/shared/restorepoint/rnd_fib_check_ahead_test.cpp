// SPDX-License-Identifier: GPL-3.0-or-later
// The random-access reader's check-ahead: blocks decoded and checked by worker threads ahead of a
// sequential reader, failures surfacing where the reader reaches them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "compression/safe_compressor.h"
#include "io/block/buf.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/transfer_test_support.h"

namespace restore {
namespace rnd_fib_check_ahead_test {

using testsupport::kNoException;
using testsupport::what_of;

constexpr std::uint64_t kBlock = 64 * 1024;

std::string file_bytes(std::uint64_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Runs of text between runs of noise, so LZ4 has something to do either way.
  for (std::uint64_t i = 0; i < size; ++i)
    bytes[i] = (i / 97) % 2 ? static_cast<char>(random()) : static_cast<char>('a' + i % 13);
  return bytes;
}

// Serves the blocks of a file held in memory, each stored as `type` with the MD5 of its plain
// bytes; a damaged block has one byte flipped after its digest was taken. Counts the reads of
// each block and notes any two calls at once (the reader must never make them).
class memory_blocks_t : public stglib::shared::IBlockReader {
 public:
  memory_blocks_t(std::shared_ptr<const std::string> plain, std::uint8_t type, std::set<std::uint64_t> damaged = {},
                  std::chrono::microseconds delay = {}, crypto::keyset_ptr_t keySet = nullptr)
      : keySet(std::move(keySet)),
        m_plain(std::move(plain)),
        m_type(type),
        m_damaged(std::move(damaged)),
        m_delay(delay),
        m_reads((m_plain->size() + kBlock - 1) / kBlock) {}

  void ReadBlocks(const std::vector<std::uint64_t>&, blocks_map_t&) override {}
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) override {
    if (m_inside.fetch_add(1) != 0) overlapped = true;
    if (m_delay.count() != 0) std::this_thread::sleep_for(m_delay);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_reads.at(blockId);
    }
    std::string part = m_plain->substr(blockId * kBlock, kBlock);
    const std::string digest = transfertest::md5_of(part);
    if (m_damaged.count(blockId) != 0) part[part.size() / 2] = static_cast<char>(part[part.size() / 2] ^ 0x10);
    const io::block::data_block_ref_t bare = transfertest::stored_block(part, m_type, keySet);
    const auto block =
        io::block::CDataBlock::Create(part.size(), m_type, bare->GetContentRef(),
                                      io::block::digest_ref_t(digest.data(), digest.size()), bare->GetKeySetIdPtr());
    m_inside.fetch_sub(1);
    return io::block::CreateFibBlock(blockId * kBlock, blockId, block);
  }
  bool IsBlockInitialized(std::uint64_t) override { return true; }
  bool CheckBlock(std::uint64_t) override { return false; }
  std::uint64_t GetStdBlockSize() override { return kBlock; }
  std::uint64_t GetFileSize() override { return m_plain->size(); }

  std::vector<int> reads() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reads;
  }

  std::atomic<bool> overlapped{false};
  // Blocks are stored encrypted under it when set.
  const crypto::keyset_ptr_t keySet;

 private:
  std::shared_ptr<const std::string> m_plain;
  std::uint8_t m_type;
  std::set<std::uint64_t> m_damaged;
  std::chrono::microseconds m_delay;
  std::atomic<int> m_inside{0};
  mutable std::mutex m_lock;
  std::vector<int> m_reads;
};

std::shared_ptr<CRndFibReader> reader_over(const std::shared_ptr<memory_blocks_t>& blocks, bool ahead) {
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", blocks->GetFileSize(), kBlock);
  auto reader = std::make_shared<CRndFibReader>(
      point, blocks,
      alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(io::block::buf_transforms_history_t(), kBlock),
      blocks->keySet ? std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{blocks->keySet})
                     : nullptr);
  reader->SetCheckAhead(ahead);
  return reader;
}

// What a read of [offset, offset + size) ends with: the bytes, or the failure's text.
std::string read_or_failure(CRndFibReader& reader, std::uint64_t offset, std::uint64_t size) {
  std::string out(size, 'x');
  const std::string failure = what_of([&] { reader.Read(offset, size, out.data()); });
  return failure == kNoException ? out : failure;
}

constexpr std::uint8_t kTypes[] = {io::block::kCompressionNone, io::block::kCompressionLz4};

TEST(RndFibCheckAhead, SequentialReadMatchesTheFileAndReadsEachBlockOnce) {
  const auto plain = std::make_shared<const std::string>(file_bytes(20 * kBlock + 1234, 1));
  for (const std::uint8_t type : kTypes) {
    for (const bool ahead : {true, false}) {
      for (const std::uint64_t piece : {kBlock, kBlock / 3, 3 * kBlock + 7}) {
        SCOPED_TRACE("type " + std::to_string(type) + (ahead ? ", ahead" : ", no ahead") + ", piece " +
                     std::to_string(piece));
        auto blocks = std::make_shared<memory_blocks_t>(plain, type);
        auto reader = reader_over(blocks, ahead);
        std::string out;
        for (std::uint64_t offset = 0; offset < plain->size(); offset += piece) {
          std::string part(std::min<std::uint64_t>(piece, plain->size() - offset), '\0');
          reader->Read(offset, part.size(), part.data());
          out += part;
        }
        EXPECT_TRUE(out == *plain);
        reader.reset();
        EXPECT_THAT(blocks->reads(), testing::Each(1));
        EXPECT_FALSE(blocks->overlapped);
      }
    }
  }
}

// The check-ahead decodes a damaged block before the caller gets there; the caller must see
// nothing of it until it reads that block, and then the text it would have had without workers.
TEST(RndFibCheckAhead, DamagedBlockFailsOnlyWhereTheReaderReachesItWithTheSameText) {
  const auto plain = std::make_shared<const std::string>(file_bytes(12 * kBlock, 2));
  for (const std::uint8_t type : kTypes) {
    SCOPED_TRACE("type " + std::to_string(type));
    const std::string without =
        read_or_failure(*reader_over(std::make_shared<memory_blocks_t>(plain, type, std::set<std::uint64_t>{5}), false),
                        5 * kBlock, kBlock);
    EXPECT_THAT(without, testing::HasSubstr("The restored bytes of block [5] do not match its digest: the backup is "
                                            "damaged. Offset: [327680]. Recorded digest: ["));
    auto reader = reader_over(std::make_shared<memory_blocks_t>(plain, type, std::set<std::uint64_t>{5}), true);
    for (std::uint64_t block = 0; block < 12; ++block) {
      SCOPED_TRACE("block " + std::to_string(block));
      const std::string got = read_or_failure(*reader, block * kBlock, kBlock);
      if (block == 5) {
        EXPECT_EQ(got, without);
      } else
        EXPECT_TRUE(got == plain->substr(block * kBlock, kBlock)) << got.substr(0, 200);
    }
  }
}

// Jumps, re-reads and short sequential runs in a fixed random order.
TEST(RndFibCheckAhead, RandomAndMixedReadsReturnTheFilesBytes) {
  const auto plain = std::make_shared<const std::string>(file_bytes(30 * kBlock + 99, 3));
  for (const std::uint8_t type : kTypes) {
    SCOPED_TRACE("type " + std::to_string(type));
    auto blocks = std::make_shared<memory_blocks_t>(plain, type);
    auto reader = reader_over(blocks, true);
    std::mt19937 random(7);
    for (int step = 0; step < 300; ++step) {
      const std::uint64_t offset = random() % plain->size();
      const std::uint64_t size = 1 + random() % std::min<std::uint64_t>(plain->size() - offset, 3 * kBlock);
      std::string out(size, 'x');
      reader->Read(offset, size, out.data());
      ASSERT_TRUE(out == plain->substr(offset, size)) << "step " << step << " offset " << offset << " size " << size;
      // Now and then a run of whole blocks from there.
      if (step % 10 == 0) {
        for (std::uint64_t next = offset - offset % kBlock + kBlock;
             next + kBlock <= plain->size() && next < offset + 8 * kBlock; next += kBlock) {
          std::string whole(kBlock, 'x');
          reader->Read(next, kBlock, whole.data());
          ASSERT_TRUE(whole == plain->substr(next, kBlock)) << "run at " << next;
        }
      }
    }
    reader.reset();
    EXPECT_FALSE(blocks->overlapped);
  }
}

// The whole file read at once: the bytes of a sequential Read, each block read once and the block
// reader never used by two threads at once, for files of part of a block up to several runs of
// blocks with a short last block; after a Read has started workers ahead, too.
TEST(RndFibReadWhole, GivesTheFilesBytesReadingEachBlockOnce) {
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{100}, kBlock, 3 * kBlock + 5, 75 * kBlock + 4321}) {
    const auto plain = std::make_shared<const std::string>(file_bytes(size, 5));
    for (const std::uint8_t type : kTypes) {
      for (const bool readFirst : {false, true}) {
        SCOPED_TRACE("size " + std::to_string(size) + ", type " + std::to_string(type) +
                     (readFirst ? ", after a Read" : ""));
        auto blocks = std::make_shared<memory_blocks_t>(plain, type);
        auto reader = reader_over(blocks, true);
        const bool ahead = readFirst && size > 2 * kBlock;
        if (ahead) {
          std::string start(2 * kBlock, '\0');
          reader->Read(0, start.size(), start.data());
        }
        std::string out(size, 'x');
        reader->ReadWhole(out.data());
        EXPECT_TRUE(out == *plain);
        reader.reset();
        // Blocks the Read reached or decoded ahead are read again; none is skipped.
        EXPECT_THAT(blocks->reads(), testing::Each(testing::AllOf(testing::Ge(1), testing::Le(ahead ? 2 : 1))));
        EXPECT_FALSE(blocks->overlapped);
      }
    }
  }
}

// Damaged blocks in one run and in runs apart, decoded by different threads: the first in file
// order fails the read, with the text a sequential Read of the whole file gives; with the check
// off the bytes come back as stored.
TEST(RndFibReadWhole, FirstDamagedBlockInFileOrderFailsWithTheSequentialReadsText) {
  const auto plain = std::make_shared<const std::string>(file_bytes(70 * kBlock + 9, 6));
  const std::set<std::uint64_t> cases[] = {{0}, {69, 70}, {3, 4}, {17, 50}, {33, 1}};
  for (const std::uint8_t type : kTypes) {
    for (const std::set<std::uint64_t>& damaged : cases) {
      SCOPED_TRACE("type " + std::to_string(type) + ", first damaged " + std::to_string(*damaged.begin()));
      const std::string expected = read_or_failure(
          *reader_over(std::make_shared<memory_blocks_t>(plain, type, damaged), false), 0, plain->size());
      ASSERT_THAT(expected, testing::HasSubstr("The restored bytes of block [" + std::to_string(*damaged.begin()) +
                                               "] do not match its digest"));
      auto blocks = std::make_shared<memory_blocks_t>(plain, type, damaged);
      std::string out(plain->size(), 'x');
      EXPECT_EQ(what_of([&] { reader_over(blocks, true)->ReadWhole(out.data()); }), expected);

      auto unchecked = reader_over(std::make_shared<memory_blocks_t>(plain, type, damaged), true);
      unchecked->SetDigestCheck(false);
      unchecked->ReadWhole(out.data());
      for (std::uint64_t block = 0; block * kBlock < plain->size(); ++block) {
        const bool same = out.compare(block * kBlock, kBlock, *plain, block * kBlock, kBlock) == 0;
        EXPECT_EQ(same, damaged.count(block) == 0) << "block " << block;
      }
    }
  }
}

// Readers on several threads at once, each walking its own copy of the file sequentially and at
// random, some stopping half-way with their workers busy, some decrypting under one shared key
// set; under ThreadSanitizer as well.
TEST(RndFibCheckAheadStress, ReadersWalkAndStopWhileTheirWorkersDecode) {
  const auto plain = std::make_shared<const std::string>(file_bytes(40 * kBlock + 17, 4));
  constexpr int kThreads = 4;
  const crypto::keyset_ptr_t keySet = transfertest::aes_keyset(0x5A);
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      for (int round = 0; round < 30; ++round) {
        const std::uint8_t type = kTypes[round % 2];
        const std::uint64_t damaged = random() % 40;
        auto blocks = std::make_shared<memory_blocks_t>(plain, type, std::set<std::uint64_t>{damaged},
                                                        std::chrono::microseconds(round % 3 == 0 ? 300 : 0),
                                                        round % 3 == 1 ? keySet : nullptr);
        auto reader = reader_over(blocks, true);
        const std::uint64_t stopAt = random() % 50;
        std::uint64_t block = random() % 40;
        for (std::uint64_t step = 0; step < stopAt; ++step) {
          if (random() % 8 == 0) block = random() % 40;
          const std::uint64_t offset = block * kBlock;
          const std::uint64_t size = std::min<std::uint64_t>(kBlock, plain->size() - offset);
          const std::string got = read_or_failure(*reader, offset, size);
          const bool failed = got.find("do not match its digest") != std::string::npos;
          if (failed != (block == damaged) || (!failed && got != plain->substr(offset, size)))
            problems[t] += "round " + std::to_string(round) + " block " + std::to_string(block) + "; ";
          block = (block + 1) % 41;
        }
        reader.reset();
        if (blocks->overlapped) problems[t] += "round " + std::to_string(round) + ": block reader used at once; ";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

// Whole-file reads on several threads at once, each over its own copy of the file, some with a
// damaged block, slow block reads or blocks under one shared key set; under ThreadSanitizer too.
TEST(RndFibReadWholeStress, WholeReadsOnSeveralThreadsGiveTheBytesOrTheDamagedBlock) {
  const auto plain = std::make_shared<const std::string>(file_bytes(50 * kBlock + 77, 8));
  constexpr int kThreads = 4;
  const crypto::keyset_ptr_t keySet = transfertest::aes_keyset(0x3C);
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(200 + t);
      for (int round = 0; round < 12; ++round) {
        const std::uint64_t damaged = random() % 60;  // past the end: none
        auto blocks = std::make_shared<memory_blocks_t>(plain, kTypes[round % 2], std::set<std::uint64_t>{damaged},
                                                        std::chrono::microseconds(round % 3 == 0 ? 200 : 0),
                                                        round % 3 == 1 ? keySet : nullptr);
        std::string out(plain->size(), 'x');
        const std::string failure = what_of([&] { reader_over(blocks, true)->ReadWhole(out.data()); });
        const bool named = failure.find("block [" + std::to_string(damaged) + "] do not match") != std::string::npos;
        if (damaged <= 50 ? !named : (failure != kNoException || out != *plain))
          problems[t] += "round " + std::to_string(round) + ": " + failure.substr(0, 200) + "; ";
        if (blocks->overlapped) problems[t] += "round " + std::to_string(round) + ": block reader used at once; ";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

}  // namespace rnd_fib_check_ahead_test
}  // namespace restore
