// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/blocks/internal_data_block_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta_flusher.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "compression/compressor.h"
#include "compression/digest_engine.h"
#include "io/block/content_buf.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"

namespace metapartitiontest {

using namespace stglib::tstg;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// These tests run a whole metadata partition on a file held in memory. The first group opens
// storage images produced by a Python script and compares what the blocks store reads with the
// plain bytes; the second formats new partitions and checks flushing, reopening, copying, flush
// sinks, the flush regulator and the storage end. In both, the storage format is opened or
// formatted first, because that moves the shared position to where CMeta::Load or CMeta::Format
// starts. Tests that reopen a partition set this start, 4096, by hand.
constexpr std::uint32_t kBlockSize = 65536;

// Builds the JSON request for the script. Only mode and version vary, so the "image" and "plain"
// outputs describe the same content: blocks of 65536, 65536 and 40000 bytes, 171072 in all, each
// stored with a different codec. The block size is written out here and has to agree with
// kBlockSize.
std::string image_spec(const std::string& mode, std::uint32_t version) {
  return R"({"mode":")" + mode + R"(","version":)" + std::to_string(version) +
         R"(,"block_size":65536,"cluster_align":3,"folder":"folder","file":"DISK.img",)"
         R"("blocks":[{"codec":"raw","size":65536},{"codec":"lz4","size":65536},{"codec":"zlib","size":40000}]})";
}

// Pairs a storage image with the bytes its file should read back as. Construction runs the script
// twice.
struct image_t {
  explicit image_t(std::uint32_t version)
      : image(testsupport::run_python_fixture("stg_image_builder.py", image_spec("image", version))),
        plain(testsupport::run_python_fixture("stg_image_builder.py", image_spec("plain", version))) {}
  std::string image;
  std::string plain;
};

// Version 11 keeps its vectors in chained pages, 12 in page tables.
const image_t& fixture_image(std::uint32_t version = 11) {
  // Function statics, so the script is not run again for each test. Both are initialized before
  // the return, so the first call builds both versions whichever one is asked for; a value other
  // than 12 gets version 11.
  static const image_t eleven(11);
  static const image_t twelve(12);
  return version == 12 ? twelve : eleven;
}

// Copies the bytes, so a test that writes to its file or damages it does not touch the shared
// image.
std::shared_ptr<storetest::fault_stg_file_t> file_of(const std::string& bytes) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  file->bytes.assign(bytes.begin(), bytes.end());
  return file;
}

// An opened storage with all the layers needed to read blocks. The members stay public so that
// tests can look at the position and the metadata directly.
struct opened_t {
  opened_t(const std::shared_ptr<storetest::fault_stg_file_t>& storageFile, bool delayed) : file(storageFile) {
    // The order is fixed: opening the format moves pos past the format area, CMeta::Load continues
    // from there, and the blocks store needs both the format and the loaded metadata.
    format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
    meta = CMeta::Load(format, file, pos, delayed);
    auto throttled = std::make_shared<stglib::shared::CStgThrottlingFile>(file, nullptr);
    store = std::make_shared<CBlocksStore>(
        format, file, meta->GetBlocksStoreMeta(),
        std::make_shared<CInternalDataBlockStore>(format, throttled, meta->CreateStgEof(), meta->GetBlocksStoreMeta()),
        nullptr);
  }

  // The plain bytes of the FIB, every block read through the blocks store.
  std::string read_file(const std::string& path, bool delayLoad) {
    // The cast gives null for a folder or another kind of item, and the exception then fails the
    // test before the pointer is used.
    const auto fib = std::dynamic_pointer_cast<CIntFibMeta>(meta->FindItem(path));
    if (!fib) throw std::runtime_error("not an internal FIB");
    alglib::compress::CCompressorImpl decompressor(0xFF, kBlockSize);
    std::string out;
    // Blocks are appended by position, so the result matches the plain file only if the block list
    // is complete and in file order.
    for (std::uint64_t i = 0; i < fib->GetFibContentMeta().GetBlocksCount(); ++i) {
      CFibBlockInfo info;
      fib->GetFibContentMeta().GetBlock(info, i);
      const auto block = store->ReadBlock(info.GetStorageBlockId(), delayLoad);
      // The block arrives as it is stored, possibly compressed; cloning it with a decompressor
      // gives the plain content. copy is kept in a variable so that it outlives the append that
      // reads from it.
      const auto copy = block->Clone(nullptr, &decompressor);
      const auto content = copy->GetContentRef();
      out.append(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
    }
    return out;
  }

  std::shared_ptr<storetest::fault_stg_file_t> file;
  CAllocPos pos;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CMeta> meta;
  std::shared_ptr<CBlocksStore> store;
};

// Comparing digests keeps a failure message short; comparing the strings directly would print
// 171072 bytes of data.
std::string md5_hex(const std::string& bytes) {
  return testsupport::hex(alglib::calc::CalcMd5Digest(bytes.data(), bytes.size()));
}

// The parameter is the storage format version, which selects the fixture image.
class StgImageVersionTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(StgImageVersionTest, AStorageWrittenFromTheLayoutsOpensAndEveryBlockReadsBack) {
  const image_t& fx = fixture_image(GetParam());
  // Checks the fixture itself first, so a wrong script output is not mistaken for a read error.
  ASSERT_EQ(fx.plain.size(), 2u * 65536 + 40000);
  for (const bool delayed : {false, true}) {
    opened_t s(file_of(fx.image), delayed);
    EXPECT_EQ(s.pos.GetPos(), fx.image.size()) << "the position ends at the storage end";
    // Lookup ignores case in both the folder and the file name, while GetName returns the stored
    // spelling. The read below also shows that a backslash separates path parts as a slash does.
    const auto item = s.meta->FindItem("FOLDER/disk.IMG");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetType(), 3u);
    EXPECT_EQ(item->GetName(), "DISK.img");
    const std::string data = s.read_file("folder\\DISK.IMG", false);
    EXPECT_EQ(md5_hex(data), md5_hex(fx.plain)) << delayed;
    EXPECT_TRUE(testsupport::same_bytes(data, fx.plain));
  }
}

INSTANTIATE_TEST_SUITE_P(ChainedAndPageTableVectors, StgImageVersionTest, testing::Values(11u, 12u));

TEST(StgImageTest, MissingItemsAndFoldersAreNamed) {
  opened_t s(file_of(fixture_image().image), false);
  // A missing parent folder and a missing item in an existing folder give different messages. The
  // third lookup fails although folder holds DISK.img, because a bare name is looked up in the
  // root only.
  EXPECT_EQ(first_msg_of([&] { s.meta->FindItem("nofolder/disk.img"); }),
            "There is no parent folder for item 'nofolder/disk.img' in storage");
  EXPECT_EQ(first_msg_of([&] { s.meta->FindItem("folder/none"); }), "There is no item 'folder/none' in storage");
  EXPECT_EQ(first_msg_of([&] { s.meta->FindItem("disk.img"); }), "There is no item 'disk.img' in storage");
  EXPECT_EQ(s.meta->FindItem("folder")->GetType(), 1u) << "a bare name looks in the root";
}

TEST(StgImageTest, MetricsAndDumpCoverTheWholePartition) {
  opened_t s(file_of(fixture_image().image), false);
  SStgMetrics metrics;
  s.meta->CollectMetrics(metrics);
  EXPECT_EQ(metrics.storageSize, fixture_image().image.size());
  EXPECT_EQ(metrics.dedupBlocksNumber, 3u);
  EXPECT_EQ(metrics.stdBlockSize, kBlockSize);
  EXPECT_EQ(metrics.expectedExtStoreSize, 0u) << "no external storage id";
  EXPECT_EQ(metrics.intFibCount, 1u);
  EXPECT_EQ(metrics.intBlocksNumber, 3u);
  // The sum counts plain sizes, 2 * 65536 + 40000 = 171072, although two of the three blocks are
  // stored compressed.
  EXPECT_EQ(metrics.intSummaryDataSize, 2u * 65536 + 40000);
  std::ostringstream out;
  s.meta->Dump(CDumpIndent(0), out);
  EXPECT_THAT(out.str(), HasSubstr("Storage format\n"));
  EXPECT_THAT(out.str(), HasSubstr("Metadata snapshots\n"));
  EXPECT_THAT(out.str(), HasSubstr("----folder\n"));
  EXPECT_THAT(out.str(), HasSubstr("/folder/DISK.img (internal FIB)"));
  EXPECT_THAT(out.str(), HasSubstr("Datastore:"));
  EXPECT_THAT(out.str(), HasSubstr("CryptoStore:"));
}

TEST(StgImageTest, ADamagedLoadNamesTheDelayedLoadingFlag) {
  // A copy of the string, since the fixture image is shared with the other tests.
  std::string broken = fixture_image().image;
  // Both slot headers fail their checksums.
  broken[4096 + 10] ^= 0x55;
  // The second slot header lies 524288 bytes after the first, and the partition starts at 4096.
  // XOR with a nonzero value changes the byte whatever it held before.
  broken[4096 + 524288] ^= 0x55;
  for (const bool delayed : {false, true}) {
    auto file = file_of(broken);
    CAllocPos pos;
    // The format area lies before 4096 and is undamaged, so this step succeeds and the exception
    // has to come from CMeta::Load.
    const auto format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
    EXPECT_THAT(
        what_of([&] { CMeta::Load(format, file, pos, delayed); }),
        HasSubstr(std::string("Failed to load metadata partition. Delayed loading: [") + (delayed ? "1" : "0") + "]"));
  }
}

TEST(MetaPartitionTest, FormattedPartitionsReopenWithWhatWasWrittenAndFlushed) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 4096, 0, 12, util::guid_t()));
  auto meta = CMeta::Format(format, file, pos);
  // Formatting leaves the position behind the new partition, and the storage end must agree with
  // it, or later allocations would start at the wrong place.
  EXPECT_EQ(pos.GetPos(), meta->CreateStgEof()->Get());
  bool opened = false;
  CDir::CreateFolder(meta->GetDir()->GetRoot(), {"a"})->CreateIntFib("f", nullptr, opened);
  meta->Flush(true, "test");
  // Each read of the partition gets its own position set to 4096, because loading moves the
  // position it is given: after a full load it stands at the storage end.
  CAllocPos versionPos;
  versionPos.SetPos(4096);
  EXPECT_EQ(CMeta::LoadMetadataVersion(format, file, versionPos), 2u);

  CAllocPos reopenPos;
  reopenPos.SetPos(4096);
  auto reopened = CMeta::Load(format, file, reopenPos);
  // The folder and the file were created only through the first object, so finding them here shows
  // that Flush wrote them to the file.
  EXPECT_EQ(reopened->FindItem("a/F")->GetType(), 3u);
  std::vector<std::vector<std::uint8_t>> digests;
  CAllocPos digestsPos;
  digestsPos.SetPos(4096);
  CMeta::LoadDedupDigests(format, file, digestsPos, digests);
  // The FIB was created but no data block was written, so there are no digests to load.
  EXPECT_TRUE(digests.empty());
  CMeta::areas_t areas;
  CAllocPos areasPos;
  areasPos.SetPos(4096);
  CMeta::LoadMetadataInfo(format, file, areasPos, areas);
  EXPECT_GE(areas.size(), 2u);

  // Copy into a second file: the copy opens with the same items.
  auto target = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos targetPos;
  // The target needs a format area of its own before the copy; formatting it also moves targetPos
  // to the place where the copied partition goes.
  const auto targetFormat =
      CStgFormat::Create(*CStgFormatRW::Format(target, targetPos, true, "md5", 4096, 0, 12, util::guid_t()));
  CMeta::Copy(targetFormat, target, targetPos, reopened);
  CAllocPos copyPos;
  copyPos.SetPos(4096);
  EXPECT_EQ(CMeta::Load(targetFormat, target, copyPos)->FindItem("A/f")->GetType(), 3u);
  EXPECT_EQ(reopened->FindItem("a/f")->GetType(), 3u) << "the source is resumed after the copy";
}

TEST(MetaPartitionTest, SinksRunBeforeTheCommitUntilRemoved) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 4096, 0, 12, util::guid_t()));
  auto meta = CMeta::Format(format, file, pos);
  // Each sink notes how many writes the file had seen when it was called.
  struct sink_t : IMetaFlushSink {
    explicit sink_t(const storetest::fault_stg_file_t& f) : file(f) {}
    // Records the write count at the moment of the call. If it equals the count taken just before
    // Flush, the sink ran ahead of the first write of the commit.
    void OnMetaFlush() override { seen.push_back(file.writes); }
    const storetest::fault_stg_file_t& file;
    std::vector<std::uint64_t> seen;
  };
  auto kept = std::make_shared<sink_t>(*file);
  auto removed = std::make_shared<sink_t>(*file);
  meta->AddFlushSink(kept);
  meta->AddFlushSink(removed);
  // Read after both sinks are registered, so the comparison covers nothing but the writes made by
  // Flush.
  const std::uint64_t before = file->writes;
  meta->Flush(false, "both");
  ASSERT_EQ(kept->seen, std::vector<std::uint64_t>{before});
  EXPECT_EQ(removed->seen, std::vector<std::uint64_t>{before}) << "called before the commit wrote anything";
  EXPECT_GT(file->writes, before);

  meta->RemoveFlushSink(removed);
  meta->RemoveFlushSink(std::make_shared<sink_t>(*file));  // an unknown sink changes nothing
  meta->Flush(false, "one");
  // The kept sink was called by both flushes; the removed one stays at the single call from before
  // its removal.
  EXPECT_EQ(kept->seen.size(), 2u);
  EXPECT_EQ(removed->seen.size(), 1u);
}

TEST(MetaPartitionTest, SinksComeAndGoWhileAnotherThreadFlushes) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 4096, 0, 12, util::guid_t()));
  auto meta = CMeta::Format(format, file, pos);
  struct sink_t : IMetaFlushSink {
    void OnMetaFlush() override { ++calls; }
    std::atomic<int> calls{0};
  };
  auto kept = std::make_shared<sink_t>();
  meta->AddFlushSink(kept);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    // Each passing sink is registered and removed at once, so a flush on the main thread can meet
    // the sink list at any stage of the change. The thread's own reference ends with the
    // iteration.
    for (int i = 0; i < 2000; ++i) {
      auto passing = std::make_shared<sink_t>();
      meta->AddFlushSink(passing);
      meta->RemoveFlushSink(passing);
    }
    done = true;
  });
  int flushes = 0;
  // The second condition forces at least one flush even if the other thread has finished before
  // the loop starts; otherwise the final check could pass by comparing 0 with 0. done is atomic
  // because both threads use it, while flushes belongs to the main thread alone.
  while (!done || flushes == 0) {
    meta->Flush(false, "churn");
    ++flushes;
  }
  // The thread uses meta and done by reference, so it must be joined before they go out of scope.
  churn.join();
  EXPECT_EQ(kept->calls, flushes) << "the sink that stays is called by every flush";
}

TEST(MetaPartitionTest, ARegulatorSuppressesFlushesOutsideItsScopes) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 4096, 0, 12, util::guid_t()));
  auto meta = CMeta::Format(format, file, pos);
  struct sink_t : IMetaFlushSink {
    void OnMetaFlush() override { ++calls; }
    int calls = 0;
  };
  auto sink = std::make_shared<sink_t>();
  meta->AddFlushSink(sink);
  // A new regulator starts with flushing disabled: the first Flush below is suppressed without any
  // scope having been entered.
  auto regulator = std::make_shared<CMetaFlushRegulator>();
  meta->SetFlushRegulator(regulator);
  EXPECT_EQ(first_msg_of([&] { meta->SetFlushRegulator(std::make_shared<CMetaFlushRegulator>()); }),
            "Another flush regulator is set.");
  // With the very next write set to fail, a Flush that returns normally has written nothing. The
  // sink count adds that the sinks are skipped too.
  file->failAtWrite = file->writes + 1;  // any write would fail
  meta->Flush(true, "suppressed");
  EXPECT_EQ(sink->calls, 0);
  // Zero turns the planned failure off, so the flush inside the scope can write.
  file->failAtWrite = 0;
  {
    CMetaFlushRegulator::CFlushEnabledScope outer(regulator);
    {
      // Leaving the inner scope disables flushing again even though the outer one is still open,
      // so code that relies on an enclosing scope must not flush after a nested one has ended.
      CMetaFlushRegulator::CFlushEnabledScope inner(regulator);
      meta->Flush(true, "inside");
      EXPECT_EQ(sink->calls, 1);
    }
    EXPECT_TRUE(regulator->IsFlushDisabled()) << "scopes do not nest";
  }
  EXPECT_TRUE(regulator->IsFlushDisabled());
}

TEST(MetaPartitionTest, TheStorageEndMovesWithoutChecks) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 4096, 0, 12, util::guid_t()));
  auto meta = CMeta::Format(format, file, pos);
  // Objects from CreateStgEof share one storage end: the 100 bytes added through eof are seen by
  // the next object created.
  const auto eof = meta->CreateStgEof();
  const std::uint64_t end = eof->Get();
  eof->Advance(0);
  EXPECT_EQ(eof->Get(), end);
  eof->Advance(100);
  EXPECT_EQ(meta->CreateStgEof()->Get(), end + 100);
  // Moves the end back to 5, far below the data already written, and is accepted, so keeping the
  // value sensible is up to the caller.
  eof->Set(5);
  EXPECT_EQ(eof->Get(), 5u);
}

}  // namespace metapartitiontest
