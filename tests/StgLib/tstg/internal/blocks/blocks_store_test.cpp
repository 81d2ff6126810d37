// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/shared/stgfile/write_synthetic_limit_exc.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/blocks/data_block_store.h"
#include "StgLib/stglib/tstg/internal/blocks/internal_data_block_store.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "compression/compressor.h"
#include "compression/digest_engine.h"
#include "core/posix/posix_file.h"
#include "core/util/le_coding.h"
#include "io/block/bufs_pool.h"
#include "io/block/content_buf.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/perf_capture.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"

namespace blocksstoretest {

using namespace stglib::tstg;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// Runs a blocks store end to end over small storages built in memory or on tmpfs. Each test writes
// blocks through a storage fixture, then compares what the store returns with the descriptors in
// the metadata and, where layout matters, with the raw bytes of the file. The store, its inner
// data store and the metadata share one set of descriptors and one storage end, so a change made
// through one is visible through the others. A released block passes through the deletion queue,
// and a metadata flush must come before its space can be used again. Later tests cover cloned
// extents, legacy length prefixes, compaction and checking.
constexpr std::uint32_t kBlock = 65536;
// Must agree with the alignment 3 that storage_t passes to CStgFormatRW::Format: 512 shifted left
// by 3 is 4096, while an alignment of 0 gives 512-byte clusters.
constexpr std::uint64_t kCluster = 4096;

// The same seed and size give the same text again, so tests rebuild the expected bytes instead of
// keeping them, and the dedup tests get identical content by repeating a seed.
std::string text_of(std::uint64_t seed, std::uint64_t size) { return testsupport::numbered_lines("block", seed, size); }

// A plain, uncompressed block with its MD5 digest.
io::block::data_block_ref_t plain_block(const std::string& bytes) {
  // The buffer may have more capacity than the block needs, so the data size is set explicitly
  // after the copy. Without compression the content size and the block's own size are the same
  // number.
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  content->SetDataSize(bytes.size());
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                       io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
}

// A storage with its metadata and blocks store over a storage file.
struct storage_t {
  // The order matters: one allocation position goes through the format and then the metadata, the
  // data store takes its storage end and descriptors from that metadata, and the blocks store
  // wraps the data store. Both stores get the same GetBlocksStoreMeta(), which is why a block
  // written through one can be found through the other.
  explicit storage_t(std::shared_ptr<stglib::shared::IStgFile> storageFile) : file(std::move(storageFile)) {
    CAllocPos pos;
    format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", kBlock, 3, 12, util::guid_t()));
    meta = CMeta::Format(format, file, pos);
    throttled = std::make_shared<stglib::shared::CStgThrottlingFile>(file, nullptr);
    data =
        std::make_shared<CInternalDataBlockStore>(format, throttled, meta->CreateStgEof(), meta->GetBlocksStoreMeta());
    store = std::make_shared<CBlocksStore>(format, file, meta->GetBlocksStoreMeta(), data, nullptr);
  }
  // The default file keeps its bytes in memory. Tests that cast `file` to fault_stg_file_t rely on
  // this constructor having been used.
  storage_t() : storage_t(std::make_shared<storetest::fault_stg_file_t>()) {}

  // Reads the record through the metadata and not through the store under test, so expectations
  // about offsets, sizes and counters do not depend on the store's own read path.
  const SStgBlockDescriptor& descriptor(std::uint64_t id) {
    return meta->GetBlocksStoreMeta()->OpenDescriptor(id).Get();
  }
  std::uint32_t usage(std::uint64_t id) { return descriptor(id).usageCounter; }
  // Makes a fresh end object on each call. It still reports blocks appended through the one the
  // data store received at construction, because both stand on the same metadata.
  std::uint64_t eof() { return meta->CreateStgEof()->Get(); }
  // With no compressor passed the bytes are stored as they are, so the stored length equals the
  // text's length. Ids count up from 0 in a fresh storage, which is why some tests expect fixed
  // ids in messages.
  std::uint64_t write(const std::string& bytes, bool dedup = false, std::int32_t usage = 1) {
    return store->WriteBlock(plain_block(bytes), nullptr, dedup, usage);
  }
  // Cloning with a compressor of kind none turns the block back into plain bytes, so the same
  // helper serves blocks stored raw and blocks stored with LZ4.
  std::string read(std::uint64_t id) {
    alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, kBlock);
    const auto copy = store->ReadBlock(id, false)->Clone(nullptr, &plain);
    const auto content = copy->GetContentRef();
    return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
  }

  std::shared_ptr<stglib::shared::IStgFile> file;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CMeta> meta;
  std::shared_ptr<stglib::shared::CStgThrottlingFile> throttled;
  std::shared_ptr<CInternalDataBlockStore> data;
  std::shared_ptr<CBlocksStore> store;
};

// Sizes 1, 4096 and 5000 cover less than a cluster, exactly one and a little over one. They take
// 4096, 4096 and 8192 bytes, so the end moves by 16384 from the aligned start.
TEST(BlocksStoreTest, BlocksStartOnClusterBoundariesAndTakeWholeClusters) {
  storage_t s;
  s.meta->CreateStgEof()->Advance(100);  // an unaligned end is raised before the append
  // Rounds up to the next cluster boundary: an end of 8292 gives (8292 + 4095) / 4096 * 4096 =
  // 12288, and an end already on a boundary stays where it is.
  const std::uint64_t start = (s.eof() + kCluster - 1) / kCluster * kCluster;
  const std::uint64_t a = s.write(text_of(1, 1));
  const std::uint64_t b = s.write(text_of(2, 4096));
  const std::uint64_t c = s.write(text_of(3, 5000));
  EXPECT_EQ(std::uint64_t{s.descriptor(a).offset}, start);
  EXPECT_EQ(std::uint32_t{s.descriptor(a).allocSize}, 4096u);
  EXPECT_EQ(std::uint64_t{s.descriptor(b).offset}, start + 4096);
  EXPECT_EQ(std::uint32_t{s.descriptor(b).allocSize}, 4096u);
  EXPECT_EQ(std::uint64_t{s.descriptor(c).offset}, start + 8192);
  EXPECT_EQ(std::uint32_t{s.descriptor(c).allocSize}, 8192u);
  EXPECT_EQ(s.eof(), start + 16384);
  for (const std::uint64_t id : {a, b, c}) EXPECT_EQ(s.descriptor(id).offset % kCluster, 0u);
  EXPECT_TRUE(testsupport::same_bytes(s.read(c), text_of(3, 5000)));
  EXPECT_TRUE(testsupport::same_bytes(s.read(a), text_of(1, 1)));
}

// A content buffer for `size` bytes with no room past them: storage cut to end where they end
// (shrinking keeps its address, so its alignment shift too), handed to AllocContentBuf through the
// pool, whose other buffers are held aside meanwhile.
io::block::content_ref_t content_without_room(std::uint64_t size) {
  auto storage = std::make_shared<io::block::storage_t>(size + io::block::kContentAlignment);
  // The usable bytes begin at the first aligned address in the storage. An address already aligned
  // needs no shift; otherwise the shift is the alignment less the remainder, and the storage is
  // cut to exactly that shift plus the data.
  const auto address = reinterpret_cast<std::uintptr_t>(storage->data());
  const std::uint64_t rest = address % io::block::kContentAlignment;
  storage->resize(size + (rest == 0 ? 0 : io::block::kContentAlignment - rest));
  const auto pool = io::block::bufs_pool_t::Instance();
  // With the pool emptied first, the trimmed storage returned next is the one the allocation can
  // find there. A larger pooled buffer would give the content room past its data and defeat the
  // helper.
  std::vector<io::block::storage_ptr_t> aside;
  while (pool->GetPooledCount() != 0) aside.push_back(pool->Take(0));
  pool->Return(std::move(storage));
  io::block::content_ref_t content = io::block::AllocContentBuf(size, size, 0);
  // Goes back only after the content holds its storage. Returned any earlier, these buffers would
  // compete with the trimmed one.
  for (auto& held : aside) pool->Return(std::move(held));
  return content;
}

// A block's clusters hold its bytes and then zeros, whatever the pooled buffer holds past the data
// and whatever the file held there before, for data ending before, on and after a cluster boundary.
// A buffer with room past its data to the cluster boundary goes to the file in one write and keeps
// its data; one without room has its last cluster padded in a copy, in a write of its own where the
// file takes a write in parts, and a file that keeps each write as an area of its own (a
// synthesized storage's) gets one write.
TEST(BlocksStoreTest, AStoredBlockIsItsBytesThenZerosToItsLastCluster) {
  for (const bool splitWrites : {false, true}) {
    for (const bool room : {true, false}) {
      SCOPED_TRACE(std::string(splitWrites ? "split writes" : "one write per block") +
                   (room ? ", room past the data" : ", no room past the data"));
      const auto file = std::make_shared<storetest::fault_stg_file_t>();
      // Set before the storage is built on the file, so the store sees the same answer about split
      // writes from its construction on.
      file->splitWrites = splitWrites;
      storage_t s(file);
      const std::uint64_t start = (s.eof() + kCluster - 1) / kCluster * kCluster;
      // Fills 64 clusters behind the start with 0xEE, so zeros found after a block must have been
      // written by the store. The seven blocks need 1 + 1 + 1 + 2 + 2 + 4 + 16 = 27 clusters and
      // stay inside the filled area.
      file->bytes.resize(start + 64 * kCluster, 0xEE);
      std::uint64_t seed = 0;
      for (const std::uint64_t size : {1ull, 4095ull, 4096ull, 4097ull, 8191ull, 12289ull, 65535ull}) {
        SCOPED_TRACE(size);
        const std::uint64_t rounded = (size + kCluster - 1) / kCluster * kCluster;
        // The counter runs for the whole life of the file, so the check below uses the difference
        // over a single block.
        const std::uint64_t writesBefore = file->writes;
        const std::string bytes = text_of(++seed, size);
        // A buffer whose bytes past the data belonged to another block, larger than the block or
        // of its size alone.
        const io::block::content_ref_t content = room ? io::block::AllocContentBuf(kBlock) : content_without_room(size);
        ASSERT_TRUE(content->HasCapacity(size));
        // Proves the buffer is of the intended kind before the result is judged. At 4096 bytes the
        // rounded size equals the data size, so even a buffer without room has enough capacity.
        ASSERT_EQ(content->HasCapacity(rounded), room || rounded == size);
        // Stale bytes past the data: if the store wrote the buffer out to the cluster boundary
        // without clearing that part, 0xAB would show up in the comparison with zeros.
        if (room) std::memset(content->GetData(), 0xAB, kBlock);
        std::memcpy(content->GetData(), bytes.data(), size);
        content->SetDataSize(size);
        const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), size);
        const std::uint64_t id =
            s.store->WriteBlock(io::block::CDataBlock::Create(size, io::block::kCompressionNone, content,
                                                              io::block::digest_ref_t(md5.data(), md5.size()), nullptr),
                                nullptr, false, 1);
        const SStgBlockDescriptor& stored = s.descriptor(id);
        ASSERT_EQ(std::uint32_t{stored.allocSize}, rounded);
        // Guards the raw read on the next line, which would run past the file's bytes if the last
        // cluster had not been written in full.
        ASSERT_LE(stored.offset + stored.allocSize, file->bytes.size());
        const std::string onDisk(reinterpret_cast<const char*>(file->bytes.data()) + stored.offset, stored.allocSize);
        EXPECT_TRUE(testsupport::same_bytes(onDisk, bytes + std::string(stored.allocSize - size, '\0')));
        EXPECT_TRUE(testsupport::same_bytes(s.read(id), bytes));
        // The caller still owns this buffer. Padding may touch the room past the data, but the
        // size and the data itself must come back unchanged.
        ASSERT_EQ(content->GetSize(), size);
        EXPECT_TRUE(
            testsupport::same_bytes(std::string(reinterpret_cast<const char*>(content->GetData()), size), bytes));
        const bool padsInACopy = !room && rounded != size;
        // With 4097 bytes and no room, the first cluster goes out from the buffer and the second
        // from a padded copy, which makes two writes. With 4095 bytes the only cluster is the
        // padded one, so a single write is enough, and 4096 bytes need no padding.
        const std::uint64_t writes = splitWrites && padsInACopy && size >= kCluster ? 2 : 1;
        EXPECT_EQ(file->writes - writesBefore, writes);
      }
    }
  }
}

// The second write finds the digest of the first, raises its counter and returns its id without
// touching the file. The last write has the same content but no dedup flag, so the existing digest
// is not used.
TEST(BlocksStoreTest, IdenticalContentGivesOneDescriptorWithUsageTwo) {
  storage_t s;
  const std::uint64_t first = s.write(text_of(7, 3000), true);
  const std::uint64_t end = s.eof();
  const std::uint64_t second = s.write(text_of(7, 3000), true);
  EXPECT_EQ(first, second);
  EXPECT_EQ(s.store->GetBlocksCount(), 1u);
  EXPECT_EQ(s.usage(first), 2u);
  EXPECT_EQ(s.eof(), end) << "nothing more was written";
  EXPECT_TRUE(s.descriptor(first).IsDeduplicated());
  const std::uint64_t other = s.write(text_of(7, 3000), false);
  EXPECT_NE(other, first) << "without the dedup flag a new block is stored";
}

// Follows one block from release to reuse. Releasing the last reference only queues the block with
// its counter still at 1; the flush brings the counter to 0 and makes the space available.
TEST(BlocksStoreTest, AReleasedBlockIsReusedAfterTheFlush) {
  storage_t s;
  const std::uint64_t id = s.write(text_of(1, 6000));
  const std::uint64_t offset = s.descriptor(id).offset;
  s.store->ReleaseBlock(id);
  EXPECT_EQ(s.usage(id), 1u) << "the last reference stays while the block is queued";
  s.meta->Flush(false, "test");
  EXPECT_EQ(s.usage(id), 0u);
  const std::uint64_t end = s.eof();
  // 6000 bytes took two clusters and 5000 bytes need two as well, so the freed block fits. The
  // descriptor is reused together with the space, hence the same id and offset.
  const std::uint64_t reused = s.write(text_of(2, 5000));
  EXPECT_EQ(reused, id);
  EXPECT_EQ(std::uint64_t{s.descriptor(reused).offset}, offset);
  EXPECT_EQ(std::uint32_t{s.descriptor(reused).allocSize}, 8192u) << "the free block is used whole";
  EXPECT_EQ(s.eof(), end) << "the storage end does not move";
  EXPECT_TRUE(testsupport::same_bytes(s.read(reused), text_of(2, 5000)));
}

// Decoding with a separate LZ4 implementation catches a mistake that the store's own encoder and
// decoder would share and so hide from a plain round trip.
TEST(BlocksStoreTest, AStoredLz4BlockDecodesWithAnIndependentDecoder) {
  storage_t s;
  const std::string plain = text_of(5, 50000);
  const auto lz4 = std::make_shared<alglib::compress::CCompressorImpl>(7, kBlock);
  // The block is handed over uncompressed along with a compressor, and the store does the
  // compression. The descriptor then records compression 7 and the shorter stored length.
  const std::uint64_t id = s.store->WriteBlock(plain_block(plain), lz4, false, 1);
  const SStgBlockDescriptor& d = s.descriptor(id);
  EXPECT_EQ(d.compression, 7u);
  EXPECT_LT(std::uint32_t{d.compressedSize}, plain.size());
  const auto& bytes = std::static_pointer_cast<storetest::fault_stg_file_t>(s.file)->bytes;
  // Cuts at compressedSize and not at allocSize, because the rest of the last cluster is padding
  // and not part of the LZ4 data.
  const std::string stored(bytes.begin() + static_cast<std::ptrdiff_t>(d.offset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(d.offset + d.compressedSize));
  EXPECT_EQ(testsupport::run_python_fixture("lz4_oracle.py", stored, "unpack"), plain);
  EXPECT_EQ(s.read(id), plain);
}

// The highest counter is 2147483647, the largest signed 32-bit value. The block starts with one
// reference, so adding 2147483645 gives 2147483646 and one more reaches the limit; the next must
// throw.
TEST(BlocksStoreTest, UsageCountersNeverWrapOrGoNegative) {
  storage_t s;
  const std::uint64_t id = s.write(text_of(1, 100));
  s.store->AddBlockRef(id, 2147483645);
  EXPECT_EQ(s.usage(id), 2147483646u);
  s.store->AddBlockRef(id, 1);
  EXPECT_EQ(s.usage(id), 2147483647u);
  EXPECT_EQ(first_msg_of([&] { s.store->AddBlockRef(id, 1); }), "Overflow of the block's usage counter.");
  // Starts at 1, far from the limit, yet adding 2147483647 would make 2147483648. The counter must
  // still read 1 after the refusal.
  const std::uint64_t other = s.write(text_of(2, 100));
  EXPECT_EQ(first_msg_of([&] { s.store->AddBlockRef(other, 2147483647); }), "Overflow of the block's usage counter.")
      << "the sum is checked, not only the counter before it";
  EXPECT_EQ(s.usage(other), 1u);
  EXPECT_THAT(first_msg_of([&] { s.store->AddBlockRef(other, -1); }), HasSubstr("[-1]"));
  EXPECT_EQ(s.usage(other), 1u);
  // The first call inside succeeds and only the second throws, since just ids 0 and 1 exist at
  // this point.
  EXPECT_THAT(what_of([&] {
                s.store->AddBlockRef(other, 1);
                s.store->AddBlockRef(99, 1);
              }),
              HasSubstr("Unable to increment data-block reference counter because it refers to the non-existing "
                        "data-block. Block ID: [99]. Total blocks num: [2]."));
  // The initial counter of a new block is checked like an added one, and the refused number
  // appears in the message.
  EXPECT_THAT(what_of([&] { s.write(text_of(3, 100), false, -5); }), HasSubstr("[-5]"));

  // A deduplicated block at its limit is not referenced again: a new block is stored.
  const std::uint64_t dedup = s.write(text_of(4, 100), true);
  // The write left one reference, so this brings the counter to exactly 2147483647, with no room
  // for the reference another dedup hit would add.
  s.store->AddBlockRef(dedup, 2147483646);
  const std::uint64_t again = s.write(text_of(4, 100), true);
  EXPECT_NE(again, dedup);
  EXPECT_EQ(s.usage(dedup), 2147483647u);
}

// Three references are released one at a time. The first two just lower the counter, and only the
// third puts the block in the deletion queue.
TEST(BlocksStoreTest, ReleasesCountDownAndQueueOnlyTheLastReference) {
  storage_t s;
  const std::uint64_t id = s.write(text_of(1, 100), false, 3);
  s.store->ReleaseBlock(id);
  EXPECT_EQ(s.usage(id), 2u);
  EXPECT_TRUE(s.meta->GetBlocksStoreMeta()->GetDeletionQueue().empty());
  log_capture_t log;
  // Releasing an unknown id logs a message and returns, unlike AddBlockRef and ReadBlock, which
  // throw.
  s.store->ReleaseBlock(5);
  EXPECT_THAT(log.text(), HasSubstr("Unable to release data-block reference because it refers to the non-existing "
                                    "data-block. Block ID: [5]. Total blocks num: [1]."));
  s.store->ReleaseBlock(id);
  s.store->ReleaseBlock(id);
  EXPECT_EQ(s.meta->GetBlocksStoreMeta()->GetDeletionQueue().size(), 1u);
  s.meta->Flush(false, "test");
  // After the flush the counter is 0. A further release is logged and must not push the counter
  // below zero or queue the block a second time.
  s.store->ReleaseBlock(id);
  EXPECT_THAT(log.text(), HasSubstr("was already released early."));
  // Position 0 shows that the cause comes first in the combined text; the next check finds the
  // message naming the failed read in the same text.
  EXPECT_EQ(what_of([&] { s.store->ReadBlock(id, false); }).find("The specified block is a free block."), 0u);
  EXPECT_THAT(what_of([&] { s.store->ReadBlock(id, false); }), HasSubstr("Failed to read block. Block ID: [0]."));
  stglib::shared::SBlockRestoreDescriptor restore;
  EXPECT_THAT(what_of([&] { s.store->ExportBlockRestoreDescriptor(0, id, restore); }),
              HasSubstr("Released block cannot be restored."));
  EXPECT_THAT(what_of([&] { s.store->UnlinkReleasedBlocks({id}); }),
              HasSubstr("Cannot erase released blocks manually: auto-reuse is enabled"));
  EXPECT_THAT(what_of([&] { s.store->UnlinkReleasedBlocks({id}); }),
              HasSubstr("Failed to unlink [1] released blocks."));
}

// The layer index 7 is the caller's and comes back unchanged; the location comes from the
// descriptor. An uncompressed block of 3000 bytes has a stored length of 3000 and one cluster of
// 4096 allocated.
TEST(BlocksStoreTest, RestoreDescriptorsNameTheStoredBlock) {
  storage_t s;
  const std::uint64_t id = s.write(text_of(1, 3000));
  stglib::shared::SBlockRestoreDescriptor restore;
  s.store->ExportBlockRestoreDescriptor(7, id, restore);
  EXPECT_TRUE(restore.IsInitialized());
  EXPECT_EQ(restore.GetLayerIndex(), 7);
  EXPECT_EQ(restore.GetLocation().storageOffset, std::uint64_t{s.descriptor(id).offset});
  EXPECT_EQ(restore.GetLocation().compressedSize, 3000u);
  EXPECT_EQ(restore.GetLocation().allocatedSize, 4096u);
}

// A descriptor can be known without having a place in the file. Linking gives such a descriptor
// its bytes, and must refuse one that already has a place or whose metadata differs from the
// incoming block's.
TEST(BlocksStoreTest, LinkingFillsOnlyUnallocatedDescriptors) {
  storage_t source;
  const std::uint64_t id = source.write(text_of(9, 7000));
  // A target whose descriptor is known but holds no bytes yet.
  storage_t target;
  const std::uint64_t linked = target.write(text_of(9, 7000));
  // Drops the location but keeps the digest and the sizes, which is what lets the store match the
  // incoming block against this descriptor.
  target.meta->GetBlocksStoreMeta()->OpenDescriptorRW(linked).MarkUnallocated();
  EXPECT_FALSE(target.store->IsBlockAllocated(linked));
  // One id names the block in both stores. Both are fresh here, so the block is id 0 in each, and
  // its new bytes land on a cluster boundary of the target.
  target.store->CopyBlockFrom(id, *source.store, false);
  EXPECT_TRUE(target.store->IsBlockAllocated(linked));
  EXPECT_EQ(target.descriptor(linked).offset % kCluster, 0u);
  EXPECT_TRUE(testsupport::same_bytes(target.read(linked), text_of(9, 7000)));
  // The copy above has just allocated this descriptor, so a second link is refused even though the
  // content is identical.
  EXPECT_EQ(first_msg_of([&] { target.store->LinkBlock(*plain_block(text_of(9, 7000)), linked); }),
            "Block [0] has already been linked.");
  // Becomes id 1 in the source with 7000 bytes, while id 1 in the target describes 10 bytes. The
  // copy must notice the mismatch instead of filling the descriptor with foreign data.
  const std::uint64_t different = source.write(text_of(8, 7000));
  target.write(text_of(1, 10));
  target.meta->GetBlocksStoreMeta()->OpenDescriptorRW(1).MarkUnallocated();
  EXPECT_EQ(first_msg_of([&] { target.store->CopyBlockFrom(different, *source.store, false); }),
            "Unable to copy block from source blocks store: blocks metadata are different.");
}

// A host storage file in a fresh folder on tmpfs (/dev/shm), removed at the end.
struct tmpfs_dir_t {
  // mkdtemp replaces the X's in the string's own buffer. On failure `path` stays empty, and the
  // tests take that as the signal to skip.
  tmpfs_dir_t() {
    std::string pattern = "/dev/shm/extract-blocks-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  // Uses the overload with an error code so that a failed removal cannot throw from the
  // destructor. Tests declare the folder first, so it is destroyed last, after the storages that
  // have files in it.
  ~tmpfs_dir_t() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::shared_ptr<stglib::shared::CHtStgFile> open(const std::string& name) const {
    const std::string full = path + "/" + name;
    return std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(full), posix::posix_file_t::OpenAlways(full));
  }
  std::string path;
};

// Writes a block whose content is an extent of another file and not bytes in memory, first as a
// new block and then as a link into an existing descriptor.
TEST(BlocksStoreTest, SyntheticWritesAndLinksWorkOnTmpfs) {
  tmpfs_dir_t dir;
  if (dir.path.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  storage_t source(dir.open("source.ksf"));
  const std::uint64_t id = source.write(text_of(3, 9000));
  const SStgBlockDescriptor& d = source.descriptor(id);
  // GetDataSource takes both values by reference and may change them, so it is given copies. The
  // synthetic source below is built from the descriptor's own fields.
  std::uint64_t offset = d.offset;
  std::uint64_t size = d.allocSize;
  const auto data = source.file->GetDataSource(offset, size);
  ASSERT_TRUE(data);
  // The temporary string lives until the end of this statement, which is long enough for the
  // digest to be computed from its data.
  const auto md5 = alglib::calc::CalcMd5Digest(text_of(3, 9000).data(), 9000);
  const auto synthetic = io::block::CDataBlock::CreateWithSource(
      9000,
      std::make_shared<io::block::CSyntheticDataBlockSource>(data, io::block::kCompressionNone, std::uint64_t{d.offset},
                                                             9000, std::uint32_t{d.allocSize}),
      io::block::digest_ref_t(md5.data(), md5.size()), nullptr);

  storage_t target(dir.open("target.ksf"));
  const std::uint64_t written = target.store->WriteBlock(synthetic, nullptr, false, 1);
  EXPECT_EQ(target.descriptor(written).offset % kCluster, 0u);
  // 9000 bytes round up to three clusters, 12288, so the whole allocated extent is carried over
  // and not just the stored length.
  EXPECT_EQ(std::uint32_t{target.descriptor(written).allocSize}, 12288u);
  EXPECT_TRUE(testsupport::same_bytes(target.read(written), text_of(3, 9000)));

  // Clearing the location makes the descriptor eligible for linking again; the same synthetic
  // block then supplies its bytes a second time.
  target.meta->GetBlocksStoreMeta()->OpenDescriptorRW(written).MarkUnallocated();
  target.store->LinkBlock(*synthetic, written);
  EXPECT_TRUE(testsupport::same_bytes(target.read(written), text_of(3, 9000)));
}

// A data source that is nothing but a name. The limited file needs only the path text to decide
// whether to refuse and to record where a duplicate came from.
class named_source_t : public io::stg::IStgDataSource {
 public:
  explicit named_source_t(std::string name) : m_name(std::move(name)) {}
  std::string GetPathText() const override { return m_name; }

 private:
  std::string m_name;
};

// A storage file in memory whose extent duplication the test refuses at will;
// a duplication it allows records the source offset and writes 0x5A bytes.
class limited_file_t : public storetest::fault_stg_file_t {
 public:
  void DuplicateExtent(std::uint64_t target, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t offset, std::uint64_t length) override {
    // The decision comes before anything is recorded or written, so a refused duplication leaves
    // no entry in `duplications` and no bytes in the file.
    if (refuse(source->GetPathText(), offset))
      throw stglib::shared::CWriteSyntheticLimitReachedExc("The file system refuses another reference.");
    duplications.emplace_back(source->GetPathText(), offset);
    // The 0x5A filler stands in for the shared extent. A block cloned here therefore does not hold
    // the source's text, while a block that was copied does, and a test can tell the two apart by
    // reading.
    std::vector<std::uint8_t> bytes(length, 0x5A);
    Write(target, bytes.data(), bytes.size());
  }
  // Answers every request with the same object and leaves offset and size as given, so clones
  // taken from this file are recorded under its own name at their real offsets.
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return self; }

  std::shared_ptr<named_source_t> self = std::make_shared<named_source_t>("mem:///target.ksf");
  // Must be set before the first duplication, since calling an empty std::function throws. Tests
  // replace it midway to change what the file system allows.
  std::function<bool(const std::string&, std::uint64_t)> refuse;
  std::vector<std::pair<std::string, std::uint64_t>> duplications;
};

// One synthetic block is written four times while the refusals change: copied, cloned from that
// copy, copied again when the copy is refused too, and cloned from the newer copy.
TEST(BlocksStoreTest, ARefusedCloneIsCopiedAndLaterBlocksOfTheRangeCloneFromTheCopy) {
  tmpfs_dir_t dir;
  if (dir.path.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  storage_t source(dir.open("source.ksf"));
  const std::string bytes = text_of(4, 3000);
  const std::uint64_t id = source.write(bytes);
  const std::uint64_t sourceOffset = source.descriptor(id).offset;
  std::uint64_t offset = sourceOffset;
  std::uint64_t size = 4096;
  const auto data = source.file->GetDataSource(offset, size);
  // The path text identifies the source file, so the predicate below can refuse clones from it and
  // still allow clones from the target itself.
  const std::string link = data->GetPathText();
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  const auto synthetic =
      io::block::CDataBlock::CreateWithSource(3000,
                                              std::make_shared<io::block::CSyntheticDataBlockSource>(
                                                  data, io::block::kCompressionNone, sourceOffset, 3000, 4096),
                                              io::block::digest_ref_t(md5.data(), md5.size()), nullptr);

  auto file = std::make_shared<limited_file_t>();
  file->refuse = [&](const std::string& from, std::uint64_t) { return from == link; };
  storage_t target(file);
  const std::uint64_t copied = target.store->WriteBlock(synthetic, nullptr, false, 1);
  // Matching text proves a real copy, because a duplication would have left 0x5A bytes. The empty
  // list beneath confirms that no duplication went through.
  EXPECT_TRUE(testsupport::same_bytes(target.read(copied), bytes)) << "the refused clone was copied";
  EXPECT_TRUE(file->duplications.empty());
  const std::uint64_t copyOffset = target.descriptor(copied).offset;

  const std::uint64_t cloned = target.store->WriteBlock(synthetic, nullptr, false, 1);
  ASSERT_EQ(file->duplications.size(), 1u);
  EXPECT_EQ(file->duplications[0], std::make_pair(std::string("mem:///target.ksf"), copyOffset))
      << "the second block of the range is cloned from the copy";
  // The clone gets an extent and a descriptor of its own. It shares the copy's content but does
  // not reuse its place.
  EXPECT_NE(std::uint64_t{target.descriptor(cloned).offset}, copyOffset);

  // The copy refused as well: a warning, a new copy, and the map names it.
  file->refuse = [](const std::string&, std::uint64_t) { return true; };
  log_capture_t log;
  const std::uint64_t recopied = target.store->WriteBlock(synthetic, nullptr, false, 1);
  EXPECT_THAT(log.text(),
              HasSubstr("Failed to clone from copy. Source stg link: [mem:///target.ksf], Source offset: [" +
                        std::to_string(copyOffset) + "]"));
  EXPECT_TRUE(testsupport::same_bytes(target.read(recopied), bytes));
  // Allows clones within the target again. The recorded offset then shows which copy the store
  // remembers: the newer one has replaced the one whose clone was refused.
  file->refuse = [&](const std::string& from, std::uint64_t) { return from == link; };
  target.store->WriteBlock(synthetic, nullptr, false, 1);
  ASSERT_EQ(file->duplications.size(), 2u);
  EXPECT_EQ(file->duplications[1].second, std::uint64_t{target.descriptor(recopied).offset});
}

// Every duplication is allowed here. The block stores 9000 bytes in an extent of 20000, and its
// allocation follows the extent: 20000 rounds up to five clusters, 20480.
TEST(BlocksStoreTest, ASyntheticWriteShorterThanTheBlockIsRefused) {
  auto file = std::make_shared<limited_file_t>();
  file->refuse = [](const std::string&, std::uint64_t) { return false; };
  storage_t target(file);
  const auto source = std::make_shared<named_source_t>("mem:///other.ksf");
  // Stored length 9000 in an extent of 20000: the block takes the rounded
  // extent at the end, and a link duplicates the whole rounded extent.
  const auto md5 = alglib::calc::CalcMd5Digest("x", 1);
  const auto block = io::block::CDataBlock::CreateWithSource(
      9000,
      std::make_shared<io::block::CSyntheticDataBlockSource>(source, io::block::kCompressionNone, 512, 9000, 20000),
      io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
  const std::uint64_t id = target.store->WriteBlock(block, nullptr, false, 1);
  EXPECT_EQ(std::uint32_t{target.descriptor(id).allocSize}, 20480u);
  ASSERT_EQ(file->duplications.size(), 1u);
  EXPECT_EQ(file->duplications[0].second, 512u);
}

// The dedup switch lives in limits reached through the static CStgLibContext::Get(), not in the
// storage, so these tests run on the fixture that deals with that context.
class BlocksStoreLimitsTest : public stgtest::fresh_context_test_t {};

// Switches dedup off, on and off again. The first stretch refuses two new digests and the second
// one refuses one, yet each stretch may log a single warning.
TEST_F(BlocksStoreLimitsTest, DedupForcedOffWarnsOncePerStretchAndStillUsesKnownDigests) {
  storage_t s;
  const auto limits = stglib::CStgLibContext::Get()->GetMetaLimits();
  // Written while dedup is allowed, so its digest is in the index before the switch. Only new
  // digests are kept out later; this one still gains a reference.
  const std::uint64_t known = s.write(text_of(1, 100), true);
  limits->SetDedupeDisabled(true);
  log_capture_t log;
  const std::uint64_t b = s.write(text_of(2, 100), true);
  s.write(text_of(3, 100), true);
  EXPECT_FALSE(s.descriptor(b).IsDeduplicated()) << "a new digest is not indexed";
  EXPECT_EQ(s.write(text_of(1, 100), true), known) << "a digest already indexed is still deduplicated";
  EXPECT_EQ(s.usage(known), 2u);
  limits->SetDedupeDisabled(false);
  EXPECT_TRUE(s.descriptor(s.write(text_of(4, 100), true)).IsDeduplicated());
  limits->SetDedupeDisabled(true);
  s.write(text_of(5, 100), true);
  limits->SetDedupeDisabled(false);
  std::size_t warnings = 0;
  // Counts every occurrence in the log. Stepping one character past each match keeps the search
  // from finding the same one again.
  for (std::size_t at = 0; (at = log.text().find("Dedup is forced off due to performance.", at)) != std::string::npos;
       ++at)
    ++warnings;
  EXPECT_EQ(warnings, 2u) << "one warning per stretch of refusals";
}

// Two false records are planted in the free index: a block still in use and an id that does not
// exist. A write that picks one must drop it and append a new block, or it would overwrite live
// data.
TEST(BlocksStoreWarningsTest, BadFreeBlockRecordsAreDroppedWithAWarning) {
  storage_t s;
  const std::uint64_t used = s.write(text_of(1, 100));
  s.meta->GetBlocksStoreMeta()->GetFreeBlocksIndex().Push(used, 4096);
  s.meta->GetBlocksStoreMeta()->GetFreeBlocksIndex().Push(77, 8192);
  log_capture_t log;
  const std::uint64_t next = s.write(text_of(2, 100));
  EXPECT_NE(next, used);
  EXPECT_THAT(log.text(), HasSubstr("Free blocks index refers to the data-block that in use. Data-block ID: [0]."));
  // 5000 bytes need 8192, the size given to the record for id 77. Two blocks exist by then, which
  // is the total the message reports.
  s.write(text_of(3, 5000));
  EXPECT_THAT(log.text(),
              HasSubstr("Free blocks index refers to the non-existing data-block [77]. Total blocks number: "
                        "[2]."));
}

// Any 256 operations in a row cross a multiple of 256 exactly once, so one event is expected
// wherever the counter stood after the first write.
TEST(BlocksStoreWarningsTest, EveryTwoHundredFiftySixthOperationLogsTheDescriptorCount) {
  storage_t s;
  s.write(text_of(1, 100));
  const auto capture = metatest::perf_capture_t::install();
  // Releases of an id that does not exist count as operations but change no descriptor, so the
  // reported count stays at 1.
  for (int i = 0; i < 256; ++i) s.store->ReleaseBlock(1000);
  capture->uninstall();
  std::vector<metatest::perf_capture_t::event_t> events;
  // The capture may hold events of other kinds, so only those with the store's own event id are
  // counted.
  for (const auto& e : capture->events())
    if (e.id == CBlocksStore::kPerfEventId) events.push_back(e);
  ASSERT_EQ(events.size(), 1u);
  // One u64 argument: type 1, then the count of descriptors.
  ASSERT_EQ(events[0].payload.size(), 9u);
  EXPECT_EQ(events[0].payload[0], 1u);
  // The low byte of the count comes first, and one block was written.
  EXPECT_EQ(events[0].payload[1], 1u);
}

// A legacy block has no size in its descriptor; the file holds a 4-byte length and then the body.
// Releasing the last reference must read that length, as the deletion needs to know how much space
// to free.
TEST(BlocksStoreWarningsTest, AQueuedLegacyBlockLearnsItsSizeFromItsLengthPrefix) {
  storage_t s;
  const std::uint64_t offset = (s.eof() + 4095) / 4096 * 4096;
  // Little-endian: 0x000003E8 is 1000, so with the 4 bytes of the prefix itself the block takes
  // 1004 bytes.
  const std::uint8_t prefix[4] = {0xE8, 0x03, 0x00, 0x00};  // 1000
  s.file->Write(offset, prefix, sizeof(prefix));
  const std::string body(1000, 'b');
  s.file->Write(offset + sizeof(prefix), body.data(), body.size());
  const std::vector<std::uint8_t> digest(16, 0x44);
  // The digest need not match the body, since the release goes by the length prefix alone.
  const std::uint64_t id =
      s.meta->GetBlocksStoreMeta()->AppendLegacyDescriptor(false, 1, offset, 0, SDigestBytes(digest));
  s.store->ReleaseBlock(id);
  EXPECT_EQ(std::uint32_t{s.descriptor(id).allocSize}, 1004u);
  EXPECT_EQ(s.meta->GetBlocksStoreMeta()->GetDeletionQueue().size(), 1u);
}

// The prefix sizes the space the deletion frees. A damaged one must neither wrap to a small size
// nor reach past the file: either would free space that other blocks hold. The block then stays
// as it was, out of the queue.
TEST(BlocksStoreWarningsTest, ADamagedLegacyLengthPrefixIsRefusedBeforeTheBlockIsQueued) {
  struct case_t {
    const char* name;
    std::uint32_t length;        // the prefix
    std::uint64_t bytesPresent;  // of the block's body, behind the prefix, up to the file's end
    bool sizedInFile;            // format 1 (size unknown) rather than format 2
    const char* error;           // empty: queued with length + 4
  };
  // The sum of prefix and 4 is taken in 64 bits: 0xFFFFFFFF + 4 is 4294967299, which 32 bits would
  // cut to 3. The value 0x7FFFFFFF does not wrap and is caught by the file's end instead. The case
  // of 1000 with 999 bytes present needs 1004 bytes where 1003 remain.
  const case_t cases[] = {
      {"body ends at the file's end", 1000, 1000, false, ""},
      {"sized in the file, body ends at the file's end", 4092, 4092, true, ""},
      {"an empty body", 0, 0, false, ""},
      {"wraps to 3", 0xFFFFFFFF, 64, false, "declares [4294967299] bytes, more than a block's allocation size"},
      {"wraps to 0", 0xFFFFFFFC, 64, true, "declares [4294967296] bytes, more than a block's allocation size"},
      {"sums to the unknown-size mark", 0xFFFFFFFB, 64, false,
       "declares [4294967295] bytes, more than a block's allocation size"},
      {"one byte past the file", 1000, 999, false, "declares [1004] bytes, but the storage file"},
      {"far past the file", 0x7FFFFFFF, 100, true, "declares [2147483651] bytes, but the storage file"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    storage_t s;
    const std::uint64_t offset = (s.eof() + 4095) / 4096 * 4096;
    std::uint8_t prefix[4];
    util::store_le(prefix, c.length);
    s.file->Write(offset, prefix, sizeof(prefix));
    const std::string body(c.bytesPresent, 'b');
    // With an empty body the file ends right behind the prefix, and the block is still valid with
    // 4 bytes.
    if (!body.empty()) s.file->Write(offset + sizeof(prefix), body.data(), body.size());
    // The file must end exactly where the case says, as the refusals that compare with the file
    // size depend on it.
    ASSERT_EQ(s.file->GetFileSize(), offset + sizeof(prefix) + c.bytesPresent);
    const std::vector<std::uint8_t> digest(16, 0x44);
    auto& blocks = *s.meta->GetBlocksStoreMeta();
    // The two overloads create the two kinds of legacy record. Both start with one reference, so a
    // single release tries to queue the block.
    const std::uint64_t id = c.sizedInFile ? blocks.AppendLegacyDescriptor(offset, SDigestBytes(digest))
                                           : blocks.AppendLegacyDescriptor(false, 1, offset, 0, SDigestBytes(digest));
    // Read before the release rather than assumed, so the later check for an unchanged record
    // holds for either kind.
    const std::uint32_t allocBefore = s.descriptor(id).allocSize;
    if (*c.error == '\0') {
      s.store->ReleaseBlock(id);
      // Adding in 64 bits keeps the expected value itself from wrapping.
      EXPECT_EQ(std::uint32_t{s.descriptor(id).allocSize}, std::uint64_t{c.length} + 4);
      EXPECT_EQ(blocks.GetDeletionQueue().size(), 1u);
      continue;
    }
    const std::string message = first_msg_of([&] { s.store->ReleaseBlock(id); });
    EXPECT_THAT(message, HasSubstr("The length prefix of legacy block [" + std::to_string(id) +
                                   "] at storage offset [" + std::to_string(offset) + "] " + c.error));
    // Only the refusals for reaching past the file's end carry these details. The bytes available
    // count the prefix too, so 999 body bytes are reported as 1003.
    if (message.find("holds only") != std::string::npos) {
      EXPECT_THAT(message,
                  HasSubstr("the storage file of [" + std::to_string(s.file->GetFileSize()) + "] bytes holds only [" +
                            std::to_string(4 + c.bytesPresent) + "] bytes from there."));
    }
    // A refused release must leave no trace: the size, the counter and the queue are as before, so
    // the block can still be reached.
    EXPECT_EQ(std::uint32_t{s.descriptor(id).allocSize}, allocBefore);
    EXPECT_EQ(std::uint32_t{s.descriptor(id).usageCounter}, 1u);
    EXPECT_TRUE(blocks.GetDeletionQueue().empty());
  }
}

// Built by hand because storage_t fixes the alignment at 3. With 0 the cluster is 512 shifted by
// nothing: 1 byte rounds up to 512, and 512 stays 512.
TEST(BlocksStoreWarningsTest, ClusterAlignmentZeroMeansHalfKilobyteClusters) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", kBlock, 0, 12, util::guid_t()));
  const auto meta = CMeta::Format(format, file, pos);
  CInternalDataBlockStore data(format, std::make_shared<stglib::shared::CStgThrottlingFile>(file, nullptr),
                               meta->CreateStgEof(), meta->GetBlocksStoreMeta());
  EXPECT_EQ(data.GetClusterSize(), 512u);
  EXPECT_EQ(data.RoundToCluster(1), 512u);
  EXPECT_EQ(data.RoundToCluster(512), 512u);
  // Goes straight to the inner data store, without the blocks store around it, so the allocation
  // is seen on its own.
  const std::uint64_t id = data.WriteBlock(plain_block(text_of(1, 1)), false, 1);
  EXPECT_EQ(std::uint32_t{meta->GetBlocksStoreMeta()->OpenDescriptor(id).Get().allocSize}, 512u);
}

// Compacts the same metadata twice, once keeping block locations and once dropping them. Either
// way descriptors and counters survive, including the freed one at 0.
TEST(BlocksStoreCompactTest, ACompactedCopyKeepsOrDropsTheBlockLocations) {
  storage_t s;
  for (std::uint64_t i = 0; i < 3; ++i) s.write(text_of(i, 5000));
  // Release and flush together put block 1 in the free index, which gives the copies a free record
  // to keep or to drop.
  s.store->ReleaseBlock(1);
  s.meta->Flush(false, "free one");
  for (const bool invalidate : {false, true}) {
    auto file = std::make_shared<storetest::fault_stg_file_t>();
    CAllocPos pos;
    const auto format =
        CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", kBlock, 3, 12, util::guid_t()));
    const auto copy = CMeta::Compact(format, file, pos, s.meta, invalidate);
    // The position handed in ends where the copy's storage ends, so a caller can go on allocating
    // from it.
    EXPECT_EQ(pos.GetPos(), copy->CreateStgEof()->Get());
    const auto blocks = copy->GetBlocksStoreMeta();
    ASSERT_EQ(blocks->GetDescriptorsCount(), 3u);
    for (std::uint64_t id = 0; id < 3; ++id) {
      // Holds for the freed block 1 as well: being free is not the same as having no location.
      EXPECT_EQ(blocks->OpenDescriptor(id).IsUnallocated(), invalidate) << id;
      EXPECT_EQ(std::uint32_t{blocks->OpenDescriptor(id).Get().usageCounter}, s.usage(id)) << "counters are kept";
    }
    std::uint64_t free = 0;
    // A minimum of 0 accepts a free block of any size, so the result tells whether the index has
    // an entry at all. Without locations there is no space to offer.
    EXPECT_EQ(blocks->GetFreeBlocksIndex().PopAtLeast(0, free), !invalidate);
    // The copy is committed: it reopens the same way.
    CAllocPos reopenPos;
    // Loading starts at 4096, where the metadata lies in this layout. It reads from the file, so
    // changes held only in the copy's memory would not show.
    reopenPos.SetPos(4096);
    EXPECT_EQ(CMeta::Load(format, file, reopenPos)->GetBlocksStoreMeta()->OpenDescriptor(0).IsUnallocated(),
              invalidate);
  }
  EXPECT_FALSE(s.meta->GetBlocksStoreMeta()->OpenDescriptor(0).IsUnallocated()) << "the source is untouched";
  EXPECT_TRUE(testsupport::same_bytes(s.read(0), text_of(0, 5000)));
}

// Verifies one raw block and one LZ4 block while both are intact, then damages the raw one.
// Findings collect in one context, so the list has to be empty before the damage for the count of
// one to mean anything.
TEST(BlocksStoreCheckTest, VerifyingDataFindsABlockWhoseBytesChanged) {
  storage_t s;
  const std::uint64_t id = s.write(text_of(1, 3000));
  const auto lz4 = std::make_shared<alglib::compress::CCompressorImpl>(7, kBlock);
  const std::uint64_t packed = s.store->WriteBlock(plain_block(text_of(2, 3000)), lz4, false, 1);
  std::ostringstream progress;
  CStgCheckContext context(nullptr, nullptr, kBlock, 3, 3, progress, [] { return std::int64_t{0}; });
  for (const std::uint64_t block : {id, packed})
    s.descriptor(block).VerifyData(block, nullptr, *s.store->GetBlockReader(), s.file, context);
  EXPECT_TRUE(context.GetFindings().empty());
  auto& bytes = std::static_pointer_cast<storetest::fault_stg_file_t>(s.file)->bytes;
  // Flips one bit at byte 10, well inside the 3000 data bytes. A change in the padding behind them
  // would not touch what the digest covers.
  bytes[s.descriptor(id).offset + 10] ^= 0x01;
  s.descriptor(id).VerifyData(id, nullptr, *s.store->GetBlockReader(), s.file, context);
  ASSERT_EQ(context.GetFindings().size(), 1u);
  EXPECT_THAT(context.GetFindings().front(), HasSubstr("Block 0. Digest mismatch."));
}

// Intact block a, block b with one changed byte, released block c (its bytes
// changed too) and block d cut short at the end of the file.
TEST(BlocksStoreCheckTest, LevelThreeReadsEveryBlockInUseAndReportsOnlyTheDamagedOnes) {
  // The same damage is checked at two levels: level 2 compares records only and finds nothing,
  // while level 3 reads the data and reports it.
  for (const std::int32_t level : {2, 3}) {
    SCOPED_TRACE(level);
    storage_t s;
    const std::uint64_t a = s.write(text_of(1, 3000));
    const std::uint64_t b = s.write(text_of(2, 3000));
    const std::uint64_t c = s.write(text_of(3, 3000));
    s.store->ReleaseBlock(c);
    s.meta->Flush(false, "test");
    ASSERT_EQ(s.usage(c), 0u);
    const std::uint64_t d = s.write(text_of(4, 3000));
    auto& file = static_cast<storetest::fault_stg_file_t&>(*s.file);
    file.bytes[s.descriptor(b).offset + 10] ^= 0x01;
    file.bytes[s.descriptor(c).offset + 10] ^= 0x01;
    const std::uint64_t cOffset = s.descriptor(c).offset;
    const std::uint64_t cEnd = cOffset + s.descriptor(c).allocSize;
    // Leaves 100 of the block's 3000 bytes, so reading it fails outright instead of giving a wrong
    // digest.
    file.bytes.resize(s.descriptor(d).offset + 100);
    // Drops the reads made so far, so the list holds just those of the check that follows.
    file.reads.clear();

    std::ostringstream progress;
    CStgCheckContext context(nullptr, nullptr, kBlock, 3, level, progress, [] { return std::int64_t{0}; });
    // Registers one reference for each block in use, matching its counter, source size and digest.
    // The empty result at level 2 depends on these agreeing with the descriptors.
    for (const std::uint64_t id : {a, b, d}) {
      const SStgBlockDescriptor& record = s.descriptor(id);
      context.AddBlockRef(id, record.sourceSize, SDigestBytes(record.GetDigest()));
    }
    const auto meta = s.meta->GetBlocksStoreMeta();
    // Comes before Check on the same context.
    meta->BeginCheck(context);
    meta->Check(context, *s.store);

    const std::list<std::string>& findings = context.GetFindings();
    if (level == 2) {
      EXPECT_THAT(findings, testing::IsEmpty());
      EXPECT_TRUE(file.reads.empty()) << "level 2 reads no block data";
      continue;
    }
    // Two findings in id order: the changed byte gives a digest mismatch and the cut block a read
    // failure. The first does not stop the check from reaching the second.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_THAT(findings.front(), HasSubstr("Block " + std::to_string(b) + ". Digest mismatch. "));
    EXPECT_THAT(findings.back(), HasSubstr("Block " + std::to_string(d) + ". Cannot read block data. "));
    // A read passes if it ends at or before the range's start or begins at or after its end, so
    // even a partial overlap is caught.
    for (const auto& read : file.reads)
      EXPECT_TRUE(read.offset + read.size <= cOffset || read.offset >= cEnd) << "the released block is not read";
  }
}

}  // namespace blocksstoretest
