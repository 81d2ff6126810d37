// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/changed_extents.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/kolva_ctp_tracker.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/support/exception_text.h"

namespace change_trackers_test {
namespace {

using testing::HasSubstr;
using blocks_t = std::vector<std::uint64_t>;

// Drains a tracker of either type through `NextChangedBlock`, passing the same variable back in on
// each call. This uses up the tracker's position, so a second call without a reload finds nothing.
template <class Tracker>
blocks_t blocks_of(Tracker& tracker) {
  blocks_t blocks;
  std::uint64_t block = 0;
  while (tracker.NextChangedBlock(block)) {
    blocks.push_back(block);
    // Keeps a tracker that fails to end from hanging the test. The check follows the push, so at
    // most 100001 blocks are collected.
    if (blocks.size() > 100000) break;
  }
  return blocks;
}

// Extents are written in the order given, with no sorting or range check, because the tests for
// refused documents pass descending and overflowing ones. An empty list gives a bare root element.
std::string extents_document(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) {
  std::string text = "<changedExtents>";
  for (const auto& [start, length] : extents)
    text += "<extent startOffset=\"" + std::to_string(start) + "\" length=\"" + std::to_string(length) + "\"/>";
  return text + "</changedExtents>";
}

TEST(ChangedExtents, EveryBlockThatOverlapsAnExtentComesOutOnceInOrder) {
  struct case_t {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    blocks_t blocks;
  };
  // With 4096-byte blocks, the extent at 20481 of length 4096 has its last byte at 24576, the
  // first byte of block 6, so blocks 5 and 6 both come out. Likewise 4095 plus 4098 ends with byte
  // 8192 and touches block 2. The extent nested in an earlier one must not send the sequence back
  // to block 1.
  const case_t cases[] = {
      {"two blocks", {{0, 10}, {4096, 4096}}, {0, 1}},
      {"two extents in one block", {{0, 10}, {100, 10}}, {0}},
      {"a gap is jumped", {{0, 10}, {5 * 4096 + 1, 4096}}, {0, 5, 6}},
      {"an extent across blocks", {{4095, 4098}}, {0, 1, 2}},
      {"an extent inside an earlier one", {{0, 3 * 4096}, {4096, 10}}, {0, 1, 2}},
      {"none", {}, {}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    disklib::ctk::CViDiskChangedExtents extents(4096);
    extents.LoadText(extents_document(c.extents));
    EXPECT_EQ(blocks_of(extents), c.blocks);
    // A fresh variable set to 0 shows that the end is remembered by the tracker and does not
    // depend on the number passed in.
    std::uint64_t block = 0;
    EXPECT_FALSE(extents.NextChangedBlock(block)) << "stays at the end";
  }
}

TEST(ChangedExtents, OtherNodesAreSkippedAndTheListEndsAtANonElementExtent) {
  const std::string head = "<changedExtents><other startOffset=\"9999\" length=\"1\"/><extent startOffset=\"0\" length=\"512\"/>";
  const std::string tail = "<extent startOffset=\"1024\" length=\"1\"/></changedExtents>";
  disklib::ctk::CViDiskChangedExtents extents(512);
  extents.LoadText(head + "<!--note-->" + tail);
  // The extents cover bytes 0 to 511 and byte 1024, hence blocks 0 and 2. The "other" element adds
  // nothing to the 512 + 1 = 513 bytes reported next.
  EXPECT_EQ(blocks_of(extents), (blocks_t{0, 2}));
  EXPECT_EQ(extents.Describe(), "Block size: '512'. Modified data size: '513'. Count of extents: '2'.");
  // A comment reading "extent" is a node of that name that is not an element.
  extents.LoadText(head + "<!--extent-->" + tail);
  // Block 0 comes out again although the object was already drained, so a load replaces the old
  // list and restarts the position. Block 2 is gone because the list stopped before the tail.
  EXPECT_EQ(blocks_of(extents), (blocks_t{0}));
}

TEST(ChangedExtents, BrokenDocumentsAreRefused) {
  struct case_t {
    const char* name;
    std::string text;
    std::string error;
  };
  // Extents are ordered by start offset, so 0 after 8192 is refused. In the last row the start is
  // 2^64 - 1, and adding 2 would wrap round to 1.
  const case_t cases[] = {
      {"not XML", "<changedExtents>", "Failed to load CTK XML document."},
      {"no root", "<other/>", "changedExtents"},
      {"an extent without its length", "<changedExtents><extent startOffset=\"0\"/></changedExtents>",
       "Failed to parse extent XML."},
      {"a descending extent", extents_document({{8192, 1}, {0, 1}}), "extents must ascend"},
      {"an extent past 2^64", extents_document({{18446744073709551615ull, 2}}), "passes the end of the 64-bit range"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    disklib::ctk::CViDiskChangedExtents extents(512);
    EXPECT_THAT(testsupport::what_of([&] { extents.LoadText(c.text); }), HasSubstr(c.error));
  }
  // A block size of zero is refused in the constructor, before a document is loaded.
  EXPECT_ANY_THROW(disklib::ctk::CViDiskChangedExtents(0));
  testsupport::temp_dir_t dir;
  disklib::ctk::CViDiskChangedExtents extents(512);
  // A missing file must give both the general message and the one that `Load` adds.
  const std::string text = testsupport::what_of([&] { extents.Load(dir / "none.xml"); });
  EXPECT_THAT(text, HasSubstr("Failed to load CTK XML document."));
  EXPECT_THAT(text, HasSubstr("CViDiskChangedExtents::Load data."));
}

// A CTP source file of 1 MiB blocks with the given indices.
std::string ctp_file(const testsupport::temp_dir_t& dir, const std::vector<unsigned>& indices) {
  return ctk_test::write_ctk_file(dir, "v.ctp",
                                  "{\"kind\":\"ctp\",\"block_size\":1048576,\"indices\":" + ctk_test::json_list(indices) + "}");
}

// The base is the change identifier to compare against: a CTP block counts as changed only if its
// index is greater than this number.
disklib::ctk::spec::CFileCtkParams ctp_params(const std::string& path, std::uint16_t base) {
  disklib::ctk::spec::CFileCtkParams params;
  params.ctpPath = path;
  params.baseChangeId = base;
  return params;
}

TEST(CtpTracker, BlocksChangedAfterTheBaseMapToTheTrackersBlocks) {
  struct case_t {
    const char* name;
    std::uint64_t trackerBlock;
    std::vector<unsigned> indices;
    blocks_t blocks;
  };
  // Expected for indices 5, 6, 0, 9 with base 5: CTP blocks 1 and 3 have changed. Each 1 MiB block
  // holds sixteen of 64 KiB, so they become tracker blocks 16 to 31 and 48 to 63.
  blocks_t sixteenEach;
  for (std::uint64_t b = 16; b < 32; ++b) sixteenEach.push_back(b);
  for (std::uint64_t b = 48; b < 64; ++b) sixteenEach.push_back(b);
  // In the 4 MiB row, CTP blocks 0 to 3 all fall into tracker block 0, which must come out once.
  // CTP block 5 with index 9 falls into tracker block 1. A tracker block size of 0 means the size
  // from the CTP header is used, so indices 0, 6, 0, 7 give blocks 1 and 3 directly.
  const case_t cases[] = {
      {"64 KiB blocks: sixteen per CTP block", 65536, {5, 6, 0, 9}, sixteenEach},
      {"4 MiB blocks: four CTP blocks in one tracker block give it once", 4 << 20, {6, 6, 6, 6, 0, 9}, {0, 1}},
      {"the CTP block size when none is given", 0, {0, 6, 0, 7}, {1, 3}},
      {"an index equal to the base is no change", 1 << 20, {5, 5, 6}, {2}},
      {"nothing changed", 65536, {1, 2, 3}, {}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::temp_dir_t dir;
    disklib::ctk::kolva_ctp_tracker_t tracker(c.trackerBlock, ctp_params(ctp_file(dir, c.indices), 5));
    EXPECT_EQ(blocks_of(tracker), c.blocks);
    EXPECT_FALSE(tracker.IsAllocationMap());
  }
  testsupport::temp_dir_t dir;
  const std::string path = ctp_file(dir, {});
  // An empty index list is still a valid source, and the block size comes from the header because
  // 0 is passed.
  disklib::ctk::kolva_ctp_tracker_t tracker(0, ctp_params(path, 0));
  EXPECT_EQ(tracker.GetName(), "KOLVA_CTP:" + path);
  EXPECT_EQ(tracker.GetBlockSize(), 1u << 20);
}

TEST(CtpTracker, AHeaderWithBlockSizeZeroFailsTheConstruction) {
  testsupport::temp_dir_t dir;
  const std::string path = ctk_test::write_ctk_file(dir, "v.ctp", "{\"kind\":\"ctp\",\"block_size\":0,\"indices\":[9,9]}");
  // With 0 the tracker would take its block size from the header, with 65536 it has its own. The
  // zero in the header must be refused either way.
  for (const std::uint64_t trackerBlock : {std::uint64_t{0}, std::uint64_t{65536}}) {
    EXPECT_THAT(testsupport::what_of([&] { disklib::ctk::kolva_ctp_tracker_t(trackerBlock, ctp_params(path, 0)); }),
                HasSubstr("Source CTP file \"" + path + "\": unsupported block size 0"));
  }
}

}  // namespace
}  // namespace change_trackers_test
