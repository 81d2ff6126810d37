// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/util/readable.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/int_fib_object_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/logging/log_lines.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/support/small_stack.h"
#include "tests/support/time_bounds.h"

namespace ctstgstatstest {

using stginttest::created_t;
using stginttest::lines_of;
using stglib::tstg::CDir;
using stglib::tstg::CStgInternal;
using stglib::tstg::CTStg;
using stglib::tstg::SStgItemInfo;
using stglib::tstg::SStgMetrics;
using testing::ElementsAre;

constexpr std::uint64_t kBlock = 65536;

// The builder's folder "folder" with the internal FIB "DISK.img" of four raw 64 KiB blocks and the
// increment "DISK.img.inc" whose `entries` stored entries each share one of those four blocks.
std::string shared_blocks_image(int entries) {
  std::string list;
  for (int i = 0; i < entries; ++i) {
    if (i != 0) list += ",";
    list += R"({"fib":)" + std::to_string(i) + R"(,"type":0,"size":65536,"block":)" + std::to_string(i % 4) + "}";
  }
  const std::string spec =
      R"({"mode":"image","version":12,"block_size":65536,"cluster_align":3,"folder":"folder","file":"DISK.img",)"
      R"("blocks":[{"codec":"raw","size":65536},{"codec":"raw","size":65536},{"codec":"raw","size":65536},)"
      R"({"codec":"raw","size":65536}],"increments":[{"name":"DISK.img.inc","fib_size":)" +
      std::to_string(entries * kBlock) + R"(,"entries":[)" + list + "]}]}";
  return testsupport::run_python_fixture("stg_image_builder.py", spec);
}

std::shared_ptr<CStgInternal> open_image(const std::string& image) {
  return CStgInternal::Open(stginttest::layer_of(stginttest::file_of(image)), nullptr, false, nullptr, nullptr, false);
}

std::vector<std::string> listing(CTStg& stg) {
  std::vector<SStgItemInfo> items;
  stg.EnumStgItems(items);
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(std::to_string(item.kind) + " " + item.name + " " + std::to_string(item.size));
  return out;
}

// The captured log lines from the first one holding `from` to the first later one holding `to`.
std::vector<std::string> lines_between(const log_capture_t& log, const std::string& from, const std::string& to) {
  const std::vector<std::string> all = test::log_lines(log);
  auto first = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(from) != l.npos; });
  auto last = std::find_if(first, all.end(), [&](const std::string& l) { return l.find(to) != l.npos; });
  if (last != all.end()) ++last;
  return std::vector<std::string>(first, last);
}

class StgStatsTest : public stgtest::fresh_context_test_t {};

// Blocks shared between a FIB and an increment count once among the stored blocks and once per
// entry among the blocks; the storage written from the layouts is far larger than its four
// stored blocks, so compression stays at its cap.
TEST_F(StgStatsTest, DeduplicationIsStoredBlocksAgainstBlocksAndCompressionIsCapped) {
  const struct {
    int entries;
    std::int32_t dedup;
  } cases[] = {{6, 40}, {36, 10}};
  for (const auto& c : cases) {
    const std::string image = shared_blocks_image(c.entries);
    CTStg stg(open_image(image));
    const stglib::shared::SStgStat stat = stg.GetStat();
    EXPECT_EQ(stat.totalSize, image.size()) << c.entries;
    EXPECT_EQ(stat.dataSize, 4 * kBlock + c.entries * kBlock) << c.entries;
    EXPECT_EQ(stat.dedupPercent, c.dedup) << c.entries;
    EXPECT_EQ(stat.compressionPercent, 100) << c.entries;
  }
}

// Ten blocks written by two FIBs through the write path, deduplicated onto four stored blocks.
TEST_F(StgStatsTest, BlocksWrittenByTwoFibsOntoFourStoredBlocksGiveDeduplicationForty) {
  created_t s(kBlock);
  const auto folder = CDir::CreateFolder(s.internals->GetMeta().GetDir()->GetRoot(), {"vm"});
  stglib::tstg::SFibRecordOptions options;
  options.Dedup = true;
  options.Compression = io::block::compression_spec_t(io::block::compression_spec_t::kAny, io::block::kCompressionNone);
  const std::vector<std::vector<int>> fibs = {{0, 1, 2, 3, 0, 1}, {2, 3, 0, 1}};
  for (std::size_t f = 0; f < fibs.size(); ++f) {
    bool opened = false;
    const auto record = folder->CreateIntFib("disk" + std::to_string(f), nullptr, opened);
    const auto fib = stglib::tstg::OpenIntFibForUpdate("vm", record, s.internals, options);
    for (std::size_t i = 0; i < fibs[f].size(); ++i)
      fib->AppendBlock(itemlayertest::data_fib_block(i, itemlayertest::text_of(fibs[f][i], kBlock)));
    fib->Complete();
  }
  CTStg stg(s.internals);
  SStgMetrics metrics;
  stg.CollectMetrics(metrics);
  EXPECT_EQ(metrics.intFibCount, 2u);
  EXPECT_EQ(metrics.intBlocksNumber, 10u);
  EXPECT_EQ(metrics.dedupBlocksNumber, 4u);
  const stglib::shared::SStgStat stat = stg.GetStat();
  EXPECT_EQ(stat.dedupPercent, 40);
  EXPECT_EQ(stat.dataSize, 10 * kBlock);
}

TEST_F(StgStatsTest, AnEmptyStorageListsNothingAndHasFullDeduplicationAndNoCompression) {
  created_t s;
  CTStg stg(s.internals);
  std::vector<SStgItemInfo> items(1);
  items[0].name = "kept";
  stg.EnumStgItems(items);
  ASSERT_EQ(items.size(), 1u) << "the list is appended to, not cleared";
  EXPECT_EQ(items[0].name, "kept");

  const stglib::shared::SStgStat stat = stg.GetStat();
  EXPECT_EQ(stat.totalSize, s.internals->GetMeta().CreateStgEof()->Get());
  EXPECT_GT(stat.totalSize, 0u);
  EXPECT_EQ(stat.dataSize, 0u);
  EXPECT_EQ(stat.dedupPercent, 100);
  EXPECT_EQ(stat.compressionPercent, 0);
}

// Stored blocks that would hold more than the storage's bytes: compression below the cap, the
// quotient truncated.
TEST_F(StgStatsTest, CompressionIsStorageSizeAgainstStoredBlocksTimesBlockSize) {
  created_t s(64 * stginttest::kMiB);
  for (int i = 0; i < 3; ++i)
    s.internals->GetBlocksStore()->WriteBlock(itemlayertest::plain_block(itemlayertest::text_of(i, 100)), nullptr,
                                              false, 1);
  CTStg stg(s.internals);
  const std::uint64_t eof = s.internals->GetMeta().CreateStgEof()->Get();
  ASSERT_LT(eof, 3 * 64 * stginttest::kMiB);
  const stglib::shared::SStgStat stat = stg.GetStat();
  EXPECT_EQ(stat.compressionPercent, static_cast<std::int32_t>(eof * 100 / (3 * 64 * stginttest::kMiB)));
  EXPECT_EQ(stat.dedupPercent, 100) << "three stored blocks against no FIB block";
}

// Root items first; of the folders "a" and "b" the later listed is walked first, each folder's own
// items before those of its subfolders.
struct tree_t {
  tree_t() {
    bool opened = false;
    // A folder record is looked up afresh for each change: one held across a change made through
    // another record of the same folder would be stale.
    folder({"a"})->CreateIntFib("a1", nullptr, opened);
    folder({"b"})->CreatePatch("b1.patch", 0, opened);
    folder({"b"})->CreateExtFib("b2.ext", *intfibtest::identity_of("/replica/b2"));
    folder({"b", "c"})->CreateIncrement("c1.inc", opened);
    folder({})->CreateIntFib("r", nullptr, opened);
  }
  std::shared_ptr<stglib::tstg::CFolderMeta> folder(const CDir::elements_t& path) {
    return CDir::CreateFolder(s.internals->GetMeta().GetDir()->GetRoot(), path);
  }
  created_t s;
};

TEST_F(StgStatsTest, ItemsAreListedDepthFirstRootItemsFirstAndTheLastFolderFirst) {
  tree_t t;
  CTStg stg(t.s.internals);
  EXPECT_THAT(listing(stg), ElementsAre("3 /r 0", "4 /b/b1.patch 0", "2 /b/b2.ext 0", "5 /b/c/c1.inc 0", "3 /a/a1 0"));

  const std::string image = shared_blocks_image(6);
  CTStg built(open_image(image));
  EXPECT_THAT(listing(built), ElementsAre("3 /folder/DISK.img 262144", "5 /folder/DISK.img.inc 393216"));
}

TEST_F(StgStatsTest, DeniedItemsAreInvisibleAndDeniedFoldersAreNotWalked) {
  tree_t t;
  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  context->AllowInternalPath("r", false);
  context->AllowInternalPath("b", false);
  context->AllowInternalPath("b/b2.ext", false);
  // "a" is denied: its FIB stays hidden although its own path is allowed.
  context->AllowInternalPath("a/a1", false);
  CTStg stg(t.s.internals);
  EXPECT_THAT(listing(stg), ElementsAre("3 /r 0", "2 /b/b2.ext 0"));

  SStgMetrics metrics;
  stg.CollectMetrics(metrics);
  EXPECT_EQ(metrics.intFibCount, 1u) << "the FIB below the denied folder is not counted";
  EXPECT_EQ(metrics.incrementCount, 0u) << "nor the increment below the denied subfolder";
  EXPECT_EQ(metrics.patchCount, 0u) << "nor the patch denied beside an allowed item";
  EXPECT_EQ(metrics.extFibCount, 1u);
}

TEST_F(StgStatsTest, MetricsAreLoggedWithGroupedSizesAndZeroAsZero) {
  const std::string image = shared_blocks_image(6);
  CTStg stg(open_image(image));
  log_capture_t log;
  SStgMetrics metrics;
  stg.CollectMetrics(metrics);
  const std::string path = stg.GetInternals()->GetStgPath().ToString();
  const std::string size = util::to_str_thousands(image.size());
  ASSERT_NE(size.find(','), std::string::npos);
  EXPECT_THAT(
      lines_between(log, "Storage metrics:", "Metrics were collected."),
      ElementsAre("stg|   Storage metrics:", "stg|   {", "stg|     Storage size: [" + size + "]",
                  "stg|     De-duplicated blocks number: [4]", "stg|     Internal objects", "stg|     {",
                  "stg|       FIBs number: [1]", "stg|       Patches number: [0]", "stg|       Increments number: [1]",
                  "stg|       Summary data size: [655,360].", "stg|       Blocks number: [10].", "stg|     }",
                  "stg|     External objects", "stg|     {", "stg|       FIB number: [0]",
                  "stg|       Summary data size: [0].", "stg|     }", "stg|   }", "stg| Metrics were collected."));
  EXPECT_THAT(test::log_lines(log), testing::Contains("stg| Collecting storage metrics. Storage: [" + path + "]."));
}

TEST_F(StgStatsTest, CollectingTwiceAddsTheItemCountsAgainAndSetsTheStorageFactsAnew) {
  CTStg stg(open_image(shared_blocks_image(6)));
  SStgMetrics once;
  stg.CollectMetrics(once);
  SStgMetrics twice = once;
  twice.storageSize = 1;
  twice.dedupBlocksNumber = 1;
  twice.stdBlockSize = 1;
  stg.CollectMetrics(twice);
  EXPECT_EQ(twice.intFibCount, 2 * once.intFibCount);
  EXPECT_EQ(twice.incrementCount, 2 * once.incrementCount);
  EXPECT_EQ(twice.intBlocksNumber, 20u);
  EXPECT_EQ(twice.intSummaryDataSize, 2 * once.intSummaryDataSize);
  EXPECT_EQ(twice.storageSize, once.storageSize);
  EXPECT_EQ(twice.dedupBlocksNumber, 4u);
  EXPECT_EQ(twice.stdBlockSize, kBlock);
}

TEST_F(StgStatsTest, OnAClosedStorageEachOperationAddsItsLine) {
  created_t s;
  CTStg stg(s.internals);
  s.internals->ResetContext();
  std::vector<SStgItemInfo> items;
  log_capture_t log;
  EXPECT_EQ(lines_of([&] { stg.EnumStgItems(items); }).back(), "tr:Failed to enumerate storage items");
  EXPECT_THAT(test::log_lines(log), testing::Contains("stg| Enumerating storage items Failed."));
  SStgMetrics metrics;
  EXPECT_EQ(lines_of([&] { stg.CollectMetrics(metrics); }).back(), "tr:Failed to collect storage metrics.");
  const std::vector<std::string> statLines = lines_of([&] { stg.GetStat(); });
  EXPECT_THAT(statLines.front(), testing::HasSubstr("is closed."));
  EXPECT_EQ(statLines.back(), "tr:Failed to collect storage metrics.");
}

// The walks of the whole directory tree a caller can start, with the last line of their failure.
struct tree_walk_t {
  std::string name;
  std::string failure;
  std::function<void(const std::shared_ptr<CStgInternal>&)> run;
};

std::vector<tree_walk_t> tree_walks() {
  return {
      {"listing", "tr:Failed to enumerate storage items",
       [](const std::shared_ptr<CStgInternal>& internals) {
         std::vector<SStgItemInfo> items;
         CTStg(internals).EnumStgItems(items);
       }},
      {"metrics", "tr:Failed to collect storage metrics.",
       [](const std::shared_ptr<CStgInternal>& internals) { CTStg(internals).GetStat(); }},
      {"index conversion", "tr:Failed to convert storage to index",
       [](const std::shared_ptr<CStgInternal>& internals) {
         stglib::tstg::CMetaOnlyStgClone(internals).ConvertToIndex(1);
       }},
      {"dump", "tr:Failed to dump storage metadata.",
       [](const std::shared_ptr<CStgInternal>& internals) {
         std::ostringstream out;
         CTStg(internals).Dump(out);
       }},
      {"check", "tr:Failed to check storage metadata.",
       [](const std::shared_ptr<CStgInternal>& internals) { CTStg(internals).Check(3); }},
      {"deletion", "tr:Failed to delete folder item.",
       [](const std::shared_ptr<CStgInternal>& internals) {
         stglib::tstg::CFolder("", internals->GetMeta().GetDir()->GetRoot(), internals).DeleteItems();
       }},
  };
}

// A damaged folder record that names the items of an enclosing folder as its own: the folder
// holds itself. Every walk of the tree ends with an error naming it instead of descending until
// the stack overflows or running on.
TEST_F(StgStatsTest, AFolderHoldingAnEnclosingFolderFailsEveryWalkInsteadOfDescendingForever) {
  const struct {
    int loop;
    std::string folder;
  } images[] = {{1, "folder"}, {2, "folder/inner"}};
  for (const auto& image : images) {
    const std::string spec =
        R"({"mode":"image","version":12,"block_size":65536,"cluster_align":3,"folder":"folder","file":"DISK.img",)"
        R"("folder_loop":)" +
        std::to_string(image.loop) + R"(,"blocks":[{"codec":"raw","size":65536}]})";
    const std::string bytes = testsupport::run_python_fixture("stg_image_builder.py", spec);
    for (const tree_walk_t& walk : tree_walks()) {
      SCOPED_TRACE(image.folder + ": " + walk.name);
      const auto internals = open_image(bytes);
      const std::vector<std::string> lines = lines_of([&] { walk.run(internals); });
      EXPECT_THAT(lines.front(), testing::StartsWith("Storage directory is damaged: folder [" + image.folder +
                                                     "] holds the items of an enclosing folder"));
      EXPECT_THAT(lines.back(), testing::StartsWith(walk.failure));
    }
  }
}

// The test's time-out for a walk that may never end: past the bound the test program stops with a
// failure, since the walk's thread cannot be stopped from outside.
class watchdog_t {
 public:
  watchdog_t(std::chrono::milliseconds bound, std::string what)
      : m_thread([this, bound, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (m_done.wait_for(lock, bound, [&] { return m_finished; })) return;
          std::fprintf(stderr, "%s did not end within %lld ms\n", what.c_str(), static_cast<long long>(bound.count()));
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~watchdog_t() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }
  watchdog_t(const watchdog_t&) = delete;
  watchdog_t& operator=(const watchdog_t&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

// Damaged folder records that name one items vector at each of 40 levels: a walk that only looks
// for a folder holding itself visits 2^40 folders. Every walk refuses the second folder it reaches
// over a vector it has entered before, naming both folders.
TEST_F(StgStatsTest, FoldersSharingOneItemsVectorAtEveryLevelFailEveryWalkAtTheSecondVisit) {
  const std::string spec =
      R"({"mode":"image","version":12,"block_size":65536,"cluster_align":3,"folder":"folder","file":"DISK.img",)"
      R"("shared_levels":40,"blocks":[{"codec":"raw","size":65536}]})";
  const std::string bytes = testsupport::run_python_fixture("stg_image_builder.py", spec);
  for (const tree_walk_t& walk : tree_walks()) {
    SCOPED_TRACE(walk.name);
    const auto internals = open_image(bytes);
    std::vector<std::string> lines;
    {
      const watchdog_t watchdog(testsupport::seconds_bound(30), "The " + walk.name + " walk");
      lines = lines_of([&] { walk.run(internals); });
    }
    EXPECT_THAT(lines.front(), testing::MatchesRegex("Storage directory is damaged: folder \\[folder(/[ab]){40}\\] "
                                                     "holds the items of folder \\[folder(/[ab]){40}\\] \\(items "
                                                     "page \\[[0-9]+\\]\\)\\."));
    EXPECT_THAT(lines.back(), testing::StartsWith(walk.failure));
  }
}

// A storage `depth` folders "d" deep, one in the other, with the internal FIB "disk" in the
// innermost. The records are made one below the other: the path walk would refuse a nesting past
// the limit.
std::string nested_image(std::uint64_t depth) {
  created_t s(kBlock);
  std::shared_ptr<stglib::tstg::CFolderMeta> level = s.internals->GetMeta().GetDir()->GetRoot();
  for (std::uint64_t i = 0; i < depth; ++i) level = level->CreateSubfolder("d");
  bool opened = false;
  level->CreateIntFib("disk", nullptr, opened);
  level.reset();
  s.internals->GetMeta().Flush(false, std::string());
  return std::string(s.file->bytes.begin(), s.file->bytes.end());
}

// Each walk on a thread with a small stack, which a walk recursing once per level overflows; the
// lines of its failure.
std::vector<std::string> walked_on_small_stack(const tree_walk_t& walk,
                                               const std::shared_ptr<CStgInternal>& internals) {
  std::vector<std::string> lines;
  testsupport::run_on_small_stack([&] { lines = lines_of([&] { walk.run(internals); }); });
  return lines;
}

// A crafted storage may nest folders as deep as its pages allow. Every walk goes down without
// recursion and refuses a folder one level past the limit with a clear error, before anything is
// deleted.
TEST_F(StgStatsTest, EveryWalkRefusesAFolderNestedPastTheLimitOnASmallStack) {
  const std::string image = nested_image(stglib::tstg::kMaxFolderDepth + 1);
  std::string innermost = "d";
  for (std::uint64_t i = 1; i <= stglib::tstg::kMaxFolderDepth; ++i) innermost += "/d";
  for (const tree_walk_t& walk : tree_walks()) {
    SCOPED_TRACE(walk.name);
    const auto internals = open_image(image);
    const std::vector<std::string> lines = walked_on_small_stack(walk, internals);
    EXPECT_EQ(lines.front(), "Storage directory nests folder [" + innermost + "] deeper than [" +
                                 std::to_string(stglib::tstg::kMaxFolderDepth) + "] levels.");
    EXPECT_THAT(lines.back(), testing::StartsWith(walk.failure));
    EXPECT_EQ(internals->GetMeta().GetDir()->GetRoot()->GetItemsCount(), 1u);
  }
}

class StgStatsSlowTest : public stgtest::fresh_context_test_t {};

// At the limit every walk goes to the end on the small stack (deletion commits once per level).
TEST_F(StgStatsSlowTest, EveryWalkGoesDownToTheNestingLimitOnASmallStack) {
  const std::string image = nested_image(stglib::tstg::kMaxFolderDepth);
  for (const tree_walk_t& walk : tree_walks()) {
    SCOPED_TRACE(walk.name);
    const auto internals = open_image(image);
    EXPECT_EQ(walked_on_small_stack(walk, internals), std::vector<std::string>{testsupport::kNoException});
    EXPECT_EQ(internals->GetMeta().GetDir()->GetRoot()->GetItemsCount(), walk.name == "deletion" ? 0u : 1u);
  }
}

}  // namespace ctstgstatstest
