// SPDX-License-Identifier: GPL-3.0-or-later
// Recalculating block digests layer by layer, counting the blocks that cannot be read.
#include "StgLib/stglib/shared/restorepoint/digests_recalc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "logging/progress.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/transfer_test_support.h"

namespace stglib::shared {
namespace digests_recalc_test {

using transfertest::md5_of;

// Blocks are added to a handle made by their layer. RecalcDigests then reads them through
// GetBlockSource, pushes an MD5 per readable block into a shared sink, and reports how many
// failed. The sink stores digests by block index, advances the progress and adds up the failures.
// The tests check the sink alone, a whole legacy file, damaged blocks, an empty file, and load
// from many threads. A layer must stay alive until its handle has run.
constexpr std::uint64_t kMiB = 0x100000;

// Copies the digests out as strings in block order, so that they compare directly with the results
// of md5_of.
std::vector<std::string> elements_of(const digest::digests_array_t& digests) {
  std::vector<std::string> out;
  digest::digest_bytes_t digest;
  for (std::uint64_t i = 0; i < digests.GetCount(); ++i) {
    digests.GetElement(i, digest);
    out.push_back(std::string(digest.begin(), digest.end()));
  }
  return out;
}

digest::digest_bytes_t bytes_of(const std::string& text) { return digest::digest_bytes_t(text.begin(), text.end()); }

// Keeps the amounts passed to Advance in call order. A plain total would not show that the last
// block counts for less.
struct recording_progress_t : progress::progress_base_t {
  void Advance(std::uint64_t count) override { advanced.push_back(count); }
  void AdvanceDelivered(std::uint64_t, const std::shared_ptr<io::area::CDataArea>&) override {}
  void Finish() override {}
  std::vector<std::uint64_t> advanced;
};

TEST(DigestsRecalcSink, ProgressFollowsBlockLengthsAndABlockPastTheEndIsRefused) {
  auto progress = std::make_shared<recording_progress_t>();
  // 0x280000 is two and a half MiB, so there are three blocks and the last advances the progress
  // by 0x80000.
  CDigestsRecalcSink sink(kMiB, 0x280000, progress);
  for (std::uint64_t i = 0; i < 3; ++i) sink.PushBlockDigest(i, digest::digest_bytes_t(16, static_cast<char>(i)));
  EXPECT_EQ(progress->advanced, (std::vector<std::uint64_t>{0x100000, 0x100000, 0x80000}));
  // Block 3 would start at 3 MiB, past the end at 2621440 bytes, so its digest is refused instead
  // of enlarging the array.
  EXPECT_EQ(testsupport::what_of([&] { sink.PushBlockDigest(3, digest::digest_bytes_t(16, 'x')); }),
            "Invalid block id. Block id: [3]. Disk size: [2621440].\n"
            "--tr:Failed to push block digest int recalc sink.");
  EXPECT_EQ(elements_of(*sink.GetDigests()).at(2), std::string(16, '\2'));

  // Counts are added, 3 + 1 = 4, because the handle of each layer reports its own number to the
  // same sink.
  sink.OnFinished(3);
  sink.OnFinished(1);
  EXPECT_EQ(sink.GetBadBlocksCount(), 4u);
}

// What the file restore point does: sparse digests straight into the sink, every other block to
// the handle of its layer, handles run in ascending layer number.
std::shared_ptr<CDigestsRecalcSink> recalc(stgtest::test_restore_point_t& point,
                                           const crypto::CRestoreKeySetCollection& keySets) {
  auto sink = std::make_shared<CDigestsRecalcSink>(point.GetStdBlockSize(), point.GetFileSize(), nullptr);
  std::map<std::uint16_t, std::shared_ptr<IRestoreLayerDigestsRecalcHandle>> handles;
  for (std::uint64_t i = 0; i < point.GetTotalBlocksNum(); ++i) {
    const SBlockRestoreDescriptor& descriptor = point.Descriptor(i);
    // Unset blocks are passed over, so nothing is pushed for their place in the digest array.
    if (!descriptor.IsInitialized()) continue;
    if (descriptor.IsSparse()) {
      // The last block may be shorter than the rest. In a file of 2 MiB and 3000 bytes, block 2
      // gets min(1 MiB, 3000) = 3000. Hashing a full block of zeros there would give another
      // digest.
      const std::uint64_t length = std::min(point.GetStdBlockSize(), point.GetFileSize() - i * point.GetStdBlockSize());
      sink->PushBlockDigest(i, bytes_of(md5_of(std::string(length, '\0'))));
      continue;
    }
    // Looking up a new layer number inserts a null handle. As this is a reference into the map,
    // the next line fills that entry, and later blocks of the layer reuse the same handle.
    auto& handle = handles[descriptor.GetLayerIndex()];
    if (!handle) handle = point.GetRestoreLayer(descriptor.GetLayerIndex())->CreateDigestsRecalcHandle();
    handle->AddBlock(i, descriptor);
  }
  // Runs after all blocks have been handed out. The map is sorted by its key, which is what gives
  // the ascending layer order.
  for (auto& [number, handle] : handles) handle->RecalcDigests(sink, keySets);
  return sink;
}

TEST(DigestsRecalc, LegacyFibDigestsAreTheMd5OfEachMebibyteSlice) {
  testsupport::temp_dir_t dir;
  const std::string first = stgtest::scrambled(kMiB, 1);
  const std::string second = stgtest::patterned(kMiB, 2);
  const std::string last = stgtest::scrambled(3000, 3);
  // Four records form a file of 3 MiB and 3000 bytes: compressed, zero, legacy and uncompressed.
  // The order of the records, a, z, b, c, decides the block order and not the order in which the
  // contents are stored. The expected digests follow it.
  testsupport::write_file(
      dir / "Job.ksf",
      kolvafstest::legacy_storage(
          R"({"stored": [{"id": "a", "kind": "ksf_v2", "compression": 4, "plain": ")" + stgtest::to_hex(first) +
          R"("}, {"id": "b", "kind": "ksf_legacy", "plain": ")" + stgtest::to_hex(second) +
          R"("}, {"id": "c", "kind": "ksf_v2", "compression": -1, "plain": ")" + stgtest::to_hex(last) +
          R"("}, {"id": "z", "kind": "ksf_zero"}], "fibs": [{"name": "disk", )"
          R"("records": [{"stored": "a", "length": 1048576}, {"stored": "z", "length": 1048576, )"
          R"("plain": "", "digest": ")" +
          kolvafstest::md5_hex(std::string(kMiB, '\0')) +
          R"("}, {"stored": "b", "length": 1048576}, {"stored": "c", "length": 3000}]}]})"));
  auto storage = std::make_shared<kolvafs::storage_t>(nullptr, kolvafs::stglog::stglog_policy_t(), "md5");
  storage->Open(dir / "Job.ksf", true, io::block::compression_spec_t(), kolvafs::storage_t::kAnyVersion);
  auto point = std::make_shared<stgtest::test_restore_point_t>("disk", 0);
  // Fills the restore point with the descriptors of the stored file. This needs the storage to be
  // open already, and must come before recalc reads the point.
  storage->TryGetFileLayer("", "disk")->ExportFileBase(point, false);

  const auto sink = recalc(*point, crypto::CRestoreKeySetCollection());
  // The sources are hashed in their plain form, so a digest taken over the compressed bytes would
  // not match. The last one covers 3000 bytes without padding.
  EXPECT_EQ(elements_of(*sink->GetDigests()),
            (std::vector<std::string>{md5_of(first), md5_of(std::string(kMiB, '\0')), md5_of(second), md5_of(last)}));
  EXPECT_EQ(sink->GetBadBlocksCount(), 0u);
}

// Serves ready-made blocks by the storage offset of the descriptor's reference.
class blocks_layer_t : public IRestoreLayer {
 public:
  using maker_t = std::function<io::block::data_block_ref_t()>;
  // The key of the map is the storage offset found in a descriptor's reference. The file size is
  // kept for the handle, which needs it to know the length of the last block.
  blocks_layer_t(std::map<std::uint64_t, maker_t> blocks, std::uint64_t fileSize)
      : m_blocks(std::move(blocks)), m_fileSize(fileSize) {}

  stglib::CStgPath GetStgLayerPath() override { return stglib::CStgPath(); }
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t) override {
    // Runs the maker on each request, so a block is built when it is needed. An offset without a
    // maker throws std::out_of_range from at().
    return m_blocks.at(descriptor.GetLocation().storageOffset)();
  }
  void ReadDataInBlock(const SDataBlockRef&, std::uint64_t, std::uint64_t, void*) override {}
  std::shared_ptr<IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override {
    // The handle receives a bare pointer to this layer, so the tests keep the layer in scope until
    // RecalcDigests returns.
    return std::make_shared<CRestoreLayerDigestsRecalcHandle>(kMiB, m_fileSize, this);
  }

 private:
  std::map<std::uint64_t, maker_t> m_blocks;
  std::uint64_t m_fileSize;
};

TEST(DigestsRecalc, BlocksThatFailToDecryptOrDecompressAreCountedAsBad) {
  const auto keySet = transfertest::stored_aes_keyset(0x5A);
  const std::string plain = stgtest::patterned(kMiB, 9);
  const std::string garbage = stgtest::scrambled(1000, 10);
  // The lambdas hold references to plain, garbage and keySet. They run later, inside
  // RecalcDigests, so these locals must live until then.
  const std::map<std::uint64_t, blocks_layer_t::maker_t> blocks = {
      {0, [&] { return transfertest::stored_block(plain, io::block::kCompressionLz4, keySet); }},
      // Ciphertext that is no whole number of cipher blocks under a known key set.
      {1,
       [&] {
         // 1000 bytes are 62 cipher blocks of 16 bytes with 8 left over. The next case has 999
         // bytes and leaves 7, so an even and an odd remainder are both tried.
         return io::block::CDataBlock::Create(kMiB, io::block::kCompressionNone, transfertest::make_content(garbage),
                                              {}, keySet->GetId());
       }},
      {2,
       [&] {
         return io::block::CDataBlock::Create(kMiB, io::block::kCompressionNone,
                                              transfertest::make_content(garbage.substr(0, 999)), {}, keySet->GetId());
       }},
      // Not a zlib stream.
      {3,
       [&] {
         // No key set id is given, so this block skips decryption and the failure comes from
         // decompression.
         return io::block::CDataBlock::Create(kMiB, io::block::kCompressionZlibHigh,
                                              transfertest::make_content(garbage), {}, nullptr);
       }},
      {4, [&] { return transfertest::stored_block(plain, io::block::kCompressionZlibLow); }},
  };
  auto layer = std::make_shared<blocks_layer_t>(blocks, 5 * kMiB);
  auto handle = layer->CreateDigestsRecalcHandle();
  for (std::uint64_t i = 0; i < 5; ++i) {
    SBlockRestoreDescriptor descriptor;
    // The block index doubles as the storage offset, which is how the layer finds the maker for
    // this block.
    descriptor.InitDataBlock(0, SDataBlockRef::InitPlain(i), {}, nullptr);
    handle->AddBlock(i, descriptor);
  }
  crypto::CRestoreKeySetCollection keySets;
  keySets.AddKeySet(keySet->CloneWithoutSecrets());
  auto sink = std::make_shared<CDigestsRecalcSink>(kMiB, 5 * kMiB, nullptr);
  handle->RecalcDigests(sink, keySets);
  // Blocks 1, 2 and 3 are bad. They are counted without an exception, and the work goes on, since
  // block 4 behind them still gets its digest.
  EXPECT_EQ(sink->GetBadBlocksCount(), 3u);
  const auto digests = elements_of(*sink->GetDigests());
  // The array is sized from the file, so bad blocks keep their place and block 4 is not moved up
  // to index 1.
  ASSERT_EQ(digests.size(), 5u);
  EXPECT_EQ(digests[0], md5_of(plain));
  EXPECT_EQ(digests[4], md5_of(plain));
}

TEST(DigestsRecalc, HandleOfAnEmptyFileDigestsNothing) {
  blocks_layer_t layer({}, 0);
  auto sink = std::make_shared<CDigestsRecalcSink>(kMiB, 0, nullptr);
  // With no blocks added, the call has to return by itself instead of waiting for a first block.
  layer.CreateDigestsRecalcHandle()->RecalcDigests(sink, crypto::CRestoreKeySetCollection());
  EXPECT_EQ(sink->GetDigests()->GetCount(), 0u);
  EXPECT_EQ(sink->GetBadBlocksCount(), 0u);
}

}  // namespace digests_recalc_test
}  // namespace stglib::shared

namespace stglib::shared {
namespace digests_recalc_test {

TEST(DigestsRecalcStress, DigestsAndFailuresFromManyThreadsAreAllKept) {
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::uint64_t kThreads = 8;
  constexpr std::uint64_t kPerThread = 200;
  CDigestsRecalcSink sink(kBlock, kThreads * kPerThread * kBlock, nullptr);
  recalc::CSafeOperationsStatsSink stats;
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < kPerThread; ++i) {
        // Interleaves the threads: thread 3 writes blocks 3, 11, 19 and so on. Each of the 1600
        // ids is written once, and neighbouring entries of the array are filled by different
        // threads.
        const std::uint64_t block = i * kThreads + t;
        sink.PushBlockDigest(block, digest::digest_bytes_t(16, static_cast<char>(block)));
        // Each thread reports 100 failures of either sort, and GetCount is expected to return both
        // together, 1600.
        if (i % 2 == 0)
          stats.OnDecryptionFailed();
        else
          stats.OnDecompressionError();
        // True for i = 0, 50, 100 and 150, so each thread reports four bad blocks and the sink
        // ends at 32.
        if (i % 50 == 0) sink.OnFinished(1);
      }
    });
  // All threads must be finished before the totals are read, otherwise the counts below could
  // still be changing.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(stats.GetCount(), kThreads * kPerThread);
  EXPECT_EQ(sink.GetBadBlocksCount(), kThreads * 4);
  const auto digests = elements_of(*sink.GetDigests());
  ASSERT_EQ(digests.size(), kThreads * kPerThread);
  for (std::uint64_t block = 0; block < digests.size(); ++block)
    EXPECT_EQ(digests[block], std::string(16, static_cast<char>(block))) << block;
}

TEST(DigestsRecalcStress, ManyBlocksOfALayerThroughThePipelineThreads) {
  constexpr std::uint64_t kCount = 300;
  std::map<std::uint64_t, blocks_layer_t::maker_t> blocks;
  std::vector<std::string> expected;
  for (std::uint64_t i = 0; i < kCount; ++i) {
    // The seeds repeat every seven blocks, but the length 65536 + i is different for each one. No
    // two blocks have the same content, so a digest stored under a wrong index is noticed.
    const std::string plain = stgtest::scrambled(kMiB, static_cast<std::uint32_t>(i % 7 + 1)).substr(0, 65536 + i);
    // Captures by value, because plain is gone at the end of each pass while the maker runs much
    // later.
    blocks[i] = [plain, i] {
      return transfertest::stored_block(plain, i % 2 == 0 ? io::block::kCompressionLz4 : io::block::kCompressionNone);
    };
  }
  // Block lengths follow the file: every block but the last is a whole block.
  const std::uint64_t fileSize = kCount * kMiB;
  auto layer = std::make_shared<blocks_layer_t>(blocks, fileSize);
  auto handle = layer->CreateDigestsRecalcHandle();
  // Adds every third block, 0 to 297, which makes 100. The gaps show that digests are placed by
  // block index and not by the order of arrival. Even and odd indexes both occur, so LZ4 and
  // uncompressed blocks are both covered.
  for (std::uint64_t i = 0; i < kCount; i += 3) {
    SBlockRestoreDescriptor descriptor;
    descriptor.InitDataBlock(0, SDataBlockRef::InitPlain(i), {}, nullptr);
    handle->AddBlock(i, descriptor);
  }
  auto sink = std::make_shared<CDigestsRecalcSink>(kMiB, fileSize, nullptr);
  handle->RecalcDigests(sink, crypto::CRestoreKeySetCollection());
  EXPECT_EQ(sink->GetBadBlocksCount(), 0u);
  const auto digests = elements_of(*sink->GetDigests());
  for (std::uint64_t i = 0; i < kCount; i += 3) {
    // Builds the same content again from the seed and length used above. The step of 3 must match
    // the loop that added the blocks, as the others have no digest to compare.
    const std::string plain = stgtest::scrambled(kMiB, static_cast<std::uint32_t>(i % 7 + 1)).substr(0, 65536 + i);
    EXPECT_EQ(digests.at(i), md5_of(plain)) << i;
  }
}

}  // namespace digests_recalc_test
}  // namespace stglib::shared
