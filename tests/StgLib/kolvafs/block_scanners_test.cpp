// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/block_scanners.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "StgLib/stglib/kolvafs_exceptions.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::digest_bytes;

// Digest and length are the same for each block, because these tests depend on the offset and on
// object identity alone.
datablock_ptr_t block_at(std::uint64_t offset) {
  return std::make_shared<datablock_rec_t>(digest_bytes("d"), offset, 1);
}

// The message of the stg_corrupted_exc_t that the call throws.
template <class F>
std::string corruption_of(F&& f) {
  // Other exception types are not caught here and fail the calling test. A call that throws
  // nothing gives a fixed text, so accepted and refused blocks can be checked in the same way.
  try {
    f();
  } catch (const stg_corrupted_exc_t& e) {
    return e.get_text();
  }
  return "<none>";
}

TEST(DirectoryValidatorTest, BlocksMayStartFromTheDirectoryEndUpToTheStorageSize) {
  // Takes the storage size first and the end of the directory second. Both limits are inclusive,
  // so 1200 and 10000000 pass while 1199 and 10000001 are refused.
  stg_dir_validator_t validator(10000000, 1200);
  validator.start();
  EXPECT_EQ(corruption_of([&] { validator.process_datablock(block_at(1199), false); }),
            "Block offset refers to the storage directory area. Directory end position: [1200]. Block offset: [1199].");
  EXPECT_EQ(corruption_of([&] { validator.process_datablock(block_at(1200), false); }), "<none>");
  EXPECT_EQ(corruption_of([&] { validator.process_datablock(block_at(10000000), false); }), "<none>");
  EXPECT_EQ(corruption_of([&] { validator.process_freeblock(std::make_shared<freeblock_rec_t>(10000001, 1)); }),
            "Block offset refers to area outside the storage. Storage size: [10000000]. Block offset: [10000001].");
  // The refused offset 1199 left no trace: the lowest offset comes from accepted blocks.
  EXPECT_EQ(validator.get_first_block_offset(), 1200u);
}

TEST(DirectoryValidatorTest, ExternalBlocksAreNeitherCheckedNorCounted) {
  stg_dir_validator_t validator(5000, 1200);
  validator.start();
  validator.process_datablock(block_at(3), true);
  validator.process_datablock(block_at(99999), true);
  // Both offsets lie outside the valid range and pass because the blocks are external. With
  // nothing counted, the result is the storage size, where the first block detector would throw.
  EXPECT_EQ(validator.get_first_block_offset(), 5000u);
}

TEST(RelocationDetectorTest, OneRelocatorPerExtentBelowTheLimitInOffsetOrder) {
  // The limit is exclusive: 4999 needs a relocator and 5000 does not. The shared block is shown
  // twice but counts once, and the external one at 100 is left out, so 2000, 3000 and 4999 remain.
  reloc_stgblocks_detector_t detector(5000);
  const datablock_ptr_t shared = block_at(3000);
  detector.process_datablock(shared, false);
  detector.process_datablock(shared, false);
  detector.process_datablock(block_at(4999), false);
  detector.process_datablock(block_at(5000), false);
  detector.process_datablock(block_at(100), true);
  detector.process_freeblock(std::make_shared<freeblock_rec_t>(2000, 1));
  EXPECT_EQ(detector.get_count(), 3u);
  // The seven null entries show that the call replaces the contents of the vector instead of
  // appending to them.
  std::vector<block_relocator_ptr_t> relocators(7);
  detector.get_relocators(relocators);
  ASSERT_EQ(relocators.size(), 3u);
  // The free block was added last but comes first, because 2000 is the lowest offset.
  EXPECT_NE(dynamic_cast<freeblock_relocator_t*>(relocators[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<datablock_relocator_t*>(relocators[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<datablock_relocator_t*>(relocators[2].get()), nullptr);
}

// The external flag makes no difference here, unlike in the validator and the detectors: the
// cleaner empties the list of each block it is shown.
TEST(ReferencesCleanerTest, EveryBlockLosesItsReferences) {
  const datablock_ptr_t internal = block_at(1);
  const datablock_ptr_t external = block_at(2);
  auto free = std::make_shared<freeblock_rec_t>(3, 1);
  internal->get_stgrefs().add(10);
  external->get_stgrefs().add(20);
  free->get_stgrefs().add(30);
  block_stgrefs_cleaner_t cleaner;
  cleaner.process_datablock(internal, false);
  cleaner.process_datablock(external, true);
  cleaner.process_freeblock(free);
  EXPECT_TRUE(internal->get_stgrefs().empty());
  EXPECT_TRUE(external->get_stgrefs().empty());
  EXPECT_TRUE(free->get_stgrefs().empty());
}

}  // namespace
}  // namespace stglib::kolvafs
