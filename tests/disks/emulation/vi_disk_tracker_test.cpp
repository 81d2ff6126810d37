// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/vi_disk_tracker.h"

#include <cstdint>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace vi_disk_tracker_test {
namespace {

using testing::HasSubstr;

// Turns an XML dump of changed extents into the numbers of the blocks they touch. Each dump is
// written to a temporary directory and its path is passed to CViDiskTracker, which loads it on
// construction. NextChangedBlock then hands out block numbers until the list is used up, and a
// dump that cannot be loaded makes the constructor throw.
TEST(ViDiskTracker, YieldsTheChangedBlocksOfTheDumpOnce) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "dump.xml",
                          "<changedExtents><extent startOffset=\"0\" length=\"10\"/>"
                          "<extent startOffset=\"131072\" length=\"65537\"/></changedExtents>");
  disklib::ctk::spec::CViCtkDumpParams params;
  params.path = dir / "dump.xml";
  params.flag = true;
  log_capture_t log;
  disklib::ctk::CViDiskTracker tracker(65536, params);
  EXPECT_THAT(log.text(), HasSubstr("Disk changed extents: initialized."));
  EXPECT_THAT(log.text(), HasSubstr("VI Disk Tracker initialized."));
  EXPECT_EQ(tracker.GetName(),
            "VI Disk Tracker: Block size: '65536'. Modified data size: '65547'. Count of extents: '2'.");
  EXPECT_TRUE(tracker.IsAllocationMap());
  std::vector<std::uint64_t> blocks;
  std::uint64_t block = 0;
  while (tracker.NextChangedBlock(block)) blocks.push_back(block);
  // Bytes 0 to 9 touch block 0. The second extent runs from 131072 to 196608 inclusive, and its
  // last byte is the first of block 3, so it yields blocks 2 and 3.
  EXPECT_EQ(blocks, (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_FALSE(tracker.NextChangedBlock(block)) << "keeps returning false";
  // Passing a null pointer is refused with an exception even though the blocks are already used
  // up.
  const std::string text = testsupport::what_of([&] { tracker.NextChangedBlock(nullptr); });
  EXPECT_THAT(text, HasSubstr("Argument exception: pBlockId is NULL."));
  EXPECT_THAT(text, HasSubstr("CViDiskTracker::NextChangedBlock failed."));
}

TEST(ViDiskTracker, ADumpThatDoesNotLoadFailsTheConstruction) {
  testsupport::temp_dir_t dir;
  disklib::ctk::spec::CViCtkDumpParams params;
  params.path = dir / "missing.xml";
  // The path points to a file that was not created, so loading fails before a tracker exists.
  EXPECT_THAT(testsupport::what_of([&] { disklib::ctk::CViDiskTracker(4096, params); }),
              HasSubstr("Failed to load CTK XML document."));
  EXPECT_ANY_THROW(disklib::ctk::CViDiskTracker(0, params));
}

}  // namespace
}  // namespace vi_disk_tracker_test
