// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/block_relocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/block_relocators.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::digest_bytes;
using kolvafstest::mem_stream_t;
using kolvafstest::u64_at;

// The shared steps of the relocators, reachable for the tests.
class relocation_probe_t : public block_relocator_t {
 public:
  using block_relocator_t::AppendBlockCopy;
  using block_relocator_t::CheckBlockOffset;
  using block_relocator_t::CheckBlockSize;
  using block_relocator_t::ReadSerializedBlock;
  using block_relocator_t::RelocateBlock;
  using block_relocator_t::UpdateReferences;
  // Does nothing, because no probe object is ever created. The tests call the shared steps as
  // static functions through the class name.
  void Relocate(stg_stream_t&, std::uint64_t&) override {}
};

// Gives the 4-byte form of the length that precedes the data of a serialized block.
std::string u32_bytes(std::uint32_t value) {
  stgtest::bytes_t bytes;
  stgtest::put_u32(bytes, value);
  return std::string(bytes.begin(), bytes.end());
}

std::string u64_bytes(std::uint64_t value) {
  stgtest::bytes_t bytes;
  stgtest::put_u64(bytes, value);
  return std::string(bytes.begin(), bytes.end());
}

// Offset 0: two u64 slots that point at the block at 100 (the second pointing elsewhere).
std::string image_with_block(const std::string& data) {
  // Two 8-byte slots and 84 zero bytes put the length field of the block at exactly 100. Both
  // slots hold 100 at the start, so a test can tell a rewritten slot from one left alone.
  std::string image = u64_bytes(100) + u64_bytes(100) + std::string(84, '\0');
  image += u32_bytes(static_cast<std::uint32_t>(data.size())) + data;
  // The three trailing bytes keep the end of the block apart from the end of the storage. With a
  // 7-byte payload these are 111 and 114.
  image += "END";
  return image;
}

TEST(BlockRelocatorTest, CopiesTheBlockToTheEndAndRewritesEveryReference) {
  mem_stream_t mem(image_with_block("payload"));
  // References are the positions of the slots that hold the block's offset, here 0 and 8, and not
  // the offset itself.
  stgrefs_t refs;
  refs.add(0);
  refs.add(8);
  std::uint64_t oldEnd = 0;
  std::uint64_t newOffset = 0;
  log_capture_t log;
  relocation_probe_t::RelocateBlock(*mem.stream, 100, refs, oldEnd, newOffset);
  // The old end is the first byte after the original block: its offset, 4 bytes of length and 7 of
  // data make 111. The copy starts at the former end of the storage, 114.
  EXPECT_EQ(oldEnd, 100u + 4 + 7);
  EXPECT_EQ(newOffset, 114u);
  EXPECT_EQ(mem.device->bytes.substr(114), u32_bytes(7) + "payload");
  EXPECT_EQ(u64_at(mem.device->bytes, 0), 114u);
  EXPECT_EQ(u64_at(mem.device->bytes, 8), 114u);
  // The old place keeps its bytes.
  EXPECT_EQ(mem.device->bytes.substr(100, 11), u32_bytes(7) + "payload");
  EXPECT_GE(mem.device->flushes, 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("Size of the serialized block: [7]."), std::string::npos) << text;
  EXPECT_NE(text.find("STG eof position: [114]"), std::string::npos) << text;
  EXPECT_NE(text.find("Number of references: [2]."), std::string::npos) << text;
  EXPECT_NE(text.find("-- REF: [8]"), std::string::npos) << text;
}

// A length of zero is valid. The old end is 100 + 4 = 104, and the copy at 107 consists of the
// four length bytes alone.
TEST(BlockRelocatorTest, EmptyBlockIsTheLengthAlone) {
  mem_stream_t mem(image_with_block(""));
  std::uint64_t oldEnd = 0;
  std::uint64_t newOffset = 0;
  relocation_probe_t::RelocateBlock(*mem.stream, 100, stgrefs_t(), oldEnd, newOffset);
  EXPECT_EQ(oldEnd, 104u);
  EXPECT_EQ(newOffset, 107u);
  EXPECT_TRUE(testsupport::same_bytes(mem.device->bytes.substr(107), u32_bytes(0)));
  // No references: nothing rewritten.
  EXPECT_EQ(u64_at(mem.device->bytes, 0), 100u);
}

// The limit of 104857600, which is 100 * 1048576, is itself refused, so the largest accepted
// length is one byte less.
TEST(BlockRelocatorTest, LengthLimitIsBelowOneHundredMebibytes) {
  EXPECT_NO_THROW(relocation_probe_t::CheckBlockSize(104857599));
  EXPECT_EQ(testsupport::first_msg_of([] { relocation_probe_t::CheckBlockSize(104857600); }),
            "Invalid block size: [104857600].");
  // The image ends right after the length field. The error names the size and not a short read, so
  // the length is checked before the data is read.
  mem_stream_t mem(std::string(100, '\0') + u32_bytes(104857600));
  std::vector<std::uint8_t> buffer;
  std::uint64_t oldEnd = 0;
  const std::string text =
      testsupport::what_of([&] { relocation_probe_t::ReadSerializedBlock(*mem.stream, 100, buffer, oldEnd); });
  EXPECT_EQ(text, "Invalid block size: [104857600].\nFailed to retrieve block data.");
}

TEST(BlockRelocatorTest, BlockRunningPastTheEndFailsBeforeAnythingIsWrittenWithItsOldEndSet) {
  // The length field promises 5000 bytes but five remain in the stream.
  const std::string image = std::string(100, '\0') + u32_bytes(5000) + "short";
  mem_stream_t mem(image);
  std::uint64_t oldEnd = 0;
  std::uint64_t newOffset = 0;
  const std::string text = testsupport::what_of(
      [&] { relocation_probe_t::RelocateBlock(*mem.stream, 100, stgrefs_t(), oldEnd, newOffset); });
  EXPECT_EQ(text,
            "Failed to retrieve value from the binary stream: received less bytes (5) than expected (5000).\nFailed "
            "to retrieve block data.");
  // The old end is worked out from the length field, 100 + 4 + 5000, before the data is read, so
  // it is set even though the read fails. A caller must not take a changed value as a sign of
  // success.
  EXPECT_EQ(oldEnd, 5104u);
  EXPECT_TRUE(testsupport::same_bytes(mem.device->bytes, image));
}

TEST(BlockRelocatorTest, LengthFieldCutShortFails) {
  mem_stream_t mem(std::string(100, '\0') + "ab");
  std::vector<std::uint8_t> buffer;
  // Starts at 7 to show that the old end is left alone when the length itself cannot be read.
  std::uint64_t oldEnd = 7;
  EXPECT_EQ(
      testsupport::first_msg_of([&] { relocation_probe_t::ReadSerializedBlock(*mem.stream, 100, buffer, oldEnd); }),
      "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
  EXPECT_EQ(oldEnd, 7u);
}

TEST(BlockRelocatorTest, FailedWritesNameTheirStep) {
  mem_stream_t mem(image_with_block("payload"));
  // Two bytes are let through, so the write breaks off inside the 4-byte length and the data is
  // not reached.
  mem.device->failWriteAfter = 2;
  EXPECT_EQ(testsupport::what_of([&] {
              relocation_probe_t::AppendBlockCopy(*mem.stream, std::vector<std::uint8_t>{1, 2, 3});
            }),
            "Failed to write value to the binary stream: written less bytes (2) than expected (4).\nCannot create "
            "block's copy.");
  mem_stream_t refs(image_with_block("payload"));
  // Eight bytes are enough for exactly one reference: the first slot is rewritten in full and the
  // second write gets none of its bytes through.
  refs.device->failWriteAfter = 8;
  stgrefs_t two;
  two.add(0);
  two.add(8);
  EXPECT_EQ(testsupport::what_of([&] { relocation_probe_t::UpdateReferences(*refs.stream, two, 500); }),
            "Failed to write value to the binary stream: written less bytes (0) than expected (8).\nCannot update "
            "references to the moved block.");
  // The first reference points at the copy, the second still at the old place: both readable.
  EXPECT_EQ(u64_at(refs.device->bytes, 0), 500u);
  EXPECT_EQ(u64_at(refs.device->bytes, 8), 100u);
}

// The storage size is an exclusive limit: in a storage of 100 bytes the last valid offset is 99.
TEST(BlockRelocatorTest, OffsetMustLieBelowTheStorageSize) {
  EXPECT_NO_THROW(relocation_probe_t::CheckBlockOffset(99, 100));
  EXPECT_EQ(testsupport::first_msg_of([] { relocation_probe_t::CheckBlockOffset(100, 100); }),
            "Directory record refers to a block with offset exceeding backup storage size.  Block offset: [100]. "
            "Storage size: [100].");
}

TEST(BlockRelocatorsTest, DataAndFreeBlockRecordsFollowTheirCopies) {
  mem_stream_t mem(image_with_block("payload"));
  auto data = std::make_shared<datablock_rec_t>(digest_bytes("d"), 100, 7);
  data->get_stgrefs().add(0);
  // The relocator works on the shared record itself, so the new offset shows through the pointer
  // kept here.
  datablock_relocator_t dataRelocator(data);
  std::uint64_t oldEnd = 0;
  dataRelocator.Relocate(*mem.stream, oldEnd);
  EXPECT_EQ(data->get_offset(), 114u);
  EXPECT_EQ(oldEnd, 111u);
  EXPECT_EQ(u64_at(mem.device->bytes, 0), 114u);

  // This record describes the copy just made at 114. That copy is 11 bytes long and lies last in
  // the storage, so its old end and its new offset are both 125.
  auto free = std::make_shared<freeblock_rec_t>(114, 7);
  free->get_stgrefs().add(8);
  freeblock_relocator_t freeRelocator(free);
  freeRelocator.Relocate(*mem.stream, oldEnd);
  EXPECT_EQ(free->get_offset(), 125u);
  EXPECT_EQ(oldEnd, 125u);
  EXPECT_EQ(u64_at(mem.device->bytes, 8), 125u);
}

// The length field promises 50 bytes and none follow. The record takes its new offset only after a
// successful move, so it still points at 100, where the block lies.
TEST(BlockRelocatorsTest, FailedMoveKeepsTheRecordAndNamesIt) {
  mem_stream_t mem(std::string(100, '\0') + u32_bytes(50));
  auto data = std::make_shared<datablock_rec_t>(digest_bytes("d"), 100, 7);
  datablock_relocator_t relocator(data);
  std::uint64_t oldEnd = 0;
  const std::string text = testsupport::what_of([&] { relocator.Relocate(*mem.stream, oldEnd); });
  EXPECT_NE(text.find("Unable to relocate data block. Block offset: [100]."), std::string::npos) << text;
  EXPECT_EQ(data->get_offset(), 100u);
}

TEST(FirstBlockDetectorTest, LowestStoredOffsetIgnoringExternalFibs) {
  first_stgblock_detector_t detector;
  detector.start();
  EXPECT_FALSE(detector.has_blocks());
  // Asking for the offset before a block was counted throws instead of returning a default, so
  // callers should look at has_blocks first.
  EXPECT_EQ(testsupport::first_msg_of([&] { detector.get_first_block_offset(); }),
            "Storage does not contain data blocks. Blocks relocation is impossible.");
  // The flag marks the block as external, so its offset of 10 is passed over although it is lower
  // than all the others.
  detector.process_datablock(std::make_shared<datablock_rec_t>(digest_bytes("a"), 10, 1), true);
  EXPECT_FALSE(detector.has_blocks());
  detector.process_datablock(std::make_shared<datablock_rec_t>(digest_bytes("a"), 5000, 1), false);
  detector.process_datablock(std::make_shared<datablock_rec_t>(digest_bytes("b"), 4000, 1), false);
  EXPECT_EQ(detector.get_first_block_offset(), 4000u);
  // Free blocks compete for the lowest offset together with data blocks.
  detector.process_freeblock(std::make_shared<freeblock_rec_t>(3000, 1));
  EXPECT_EQ(detector.get_first_block_offset(), 3000u);
  // A new start drops the earlier result, so one detector can serve several traversals.
  detector.start();
  EXPECT_FALSE(detector.has_blocks());
}

}  // namespace
}  // namespace stglib::kolvafs
