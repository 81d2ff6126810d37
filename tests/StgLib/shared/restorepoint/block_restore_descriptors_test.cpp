// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace block_restore_descriptors_test {

using stgtest::bytes_t;
using testsupport::first_msg_of;
using testsupport::what_of;

// Exercises the two containers of restore descriptors. The array has one slot per block index,
// tells unset slots from set ones, and keeps a running count and total size of the archived blocks
// through overwriting and resizing. The list holds pairs of block index and descriptor, is walked
// with a First and Next cursor, and has a wire form that starts with the number of pairs. The
// helpers build one descriptor of a given kind, and the tests recognise it later by the number
// they passed in.
constexpr std::uint64_t kBlock = 1048576;

// The helpers below start at 1, 2 and 3, so stored, archived and sparse descriptors do not share a
// digest.
std::vector<char> digest_of(std::uint8_t first) {
  std::vector<char> digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<char>(first + i);
  return digest;
}

// The offset doubles as a label: tests read storageOffset back to see which descriptor a slot
// holds.
SBlockRestoreDescriptor stored(std::uint64_t offset) {
  SBlockRestoreDescriptor d;
  d.InitDataBlock(1, SDataBlockRef::InitWithSize(offset, 4096), pool::pooled_buffer_t(digest_of(1)), nullptr);
  return d;
}

// The argument, not the fixed 4096, is what the array adds to its archived total.
SBlockRestoreDescriptor archived(std::uint32_t b) {
  SBlockRestoreDescriptor d;
  d.InitArchived(2, 9, 4096, b, digest_of(2), nullptr, "");
  return d;
}

// The digest is made up and is not the MD5 of zeros. Even sparse(kBlock) therefore differs from
// the array's default sparse descriptor.
SBlockRestoreDescriptor sparse(std::uint64_t size) {
  SBlockRestoreDescriptor d;
  d.InitSparse(size, digest_of(3));
  return d;
}

bytes_t serialized(const SBlockRestoreDescriptor& descriptor) {
  io::binary_stream_tt stream = stgtest::empty_stream();
  descriptor.Serialize(stream);
  return stgtest::bytes_in(stream);
}

TEST(BlockRestoreDescriptorsArrayTest, ZeroSlotsRefuseEveryIndex) {
  CBlockRestoreDescriptorsArray array(kBlock);
  array.Reset(0);
  // what_of returns the message with its trace lines, first_msg_of just the first message. The
  // full text is compared because GetDescriptor adds a trace line with the index, while IsSet does
  // not.
  const std::string text = what_of([&] { array.GetDescriptor(0); });
  EXPECT_EQ(text,
            "Unable to get block descriptor: block index is out of array's bounds.\n"
            "--tr:Failed to get block descriptor, block index: [0].");
  EXPECT_EQ(what_of([&] { array.IsSet(0); }), "Unable to get block descriptor: block index is out of array's bounds.");
  // An uninitialised descriptor is ignored, even out of bounds.
  array.SetDescriptor(5, SBlockRestoreDescriptor());
  EXPECT_EQ(first_msg_of([&] { array.SetDescriptor(5, stored(0)); }),
            "Out of the array boundary. Element index '5', array capacity '0'.");
}

TEST(BlockRestoreDescriptorsArrayTest, DefaultSizeSparseSlotsReadAsTheDefaultSparseDescriptor) {
  CBlockRestoreDescriptorsArray array(kBlock);
  array.Reset(10);
  // Reading an unset slot within the bounds is no error. It yields an uninitialised descriptor, so
  // callers must test IsInitialized or IsSet before they use the result.
  for (std::uint64_t i = 0; i < 10; ++i) {
    EXPECT_FALSE(array.IsSet(i));
    EXPECT_FALSE(array.GetDescriptor(i).IsInitialized());
  }
  array.SetDescriptor(3, array.CreateDefaultSparseDescriptor());
  EXPECT_TRUE(array.IsSet(3));
  EXPECT_TRUE(array.GetDescriptor(3).IsSparse());
  // Comparing the wire bytes covers flags, kind, size, digest and key set id at once.
  EXPECT_EQ(serialized(array.GetDescriptor(3)), serialized(array.CreateDefaultSparseDescriptor()));

  // A slot first stored and then made default-size sparse reads as sparse.
  array.SetDescriptor(4, stored(4096));
  array.SetDescriptor(4, array.CreateDefaultSparseDescriptor());
  EXPECT_TRUE(array.GetDescriptor(4).IsSparse());
  // Sparse blocks of another size are stored as they are.
  array.SetDescriptor(9, sparse(100));
  // The size differs from the array's block size. Had the slot been reduced to the default sparse
  // descriptor, this would read 1048576.
  EXPECT_EQ(array.GetDescriptor(9).GetBlockSize(), 100u);
}

TEST(BlockRestoreDescriptorsArrayTest, ArchivedCountersFollowTheStoredDescriptors) {
  CBlockRestoreDescriptorsArray array(kBlock);
  array.Reset(10);
  array.SetDescriptor(5, archived(1000));
  // Overwriting an archived slot with a stored one must take the old block out of both counters, 1
  // to 0 and 1000 to 0.
  array.SetDescriptor(5, stored(0));
  EXPECT_EQ(array.GetArchBlocksNum(), 0u);
  EXPECT_EQ(array.GetArchBlocksTotalSize(), 0u);
  array.SetDescriptor(5, archived(1000));
  // The new size replaces the old one: the count stays 1 and the total is 1000 - 1000 + 300 = 300,
  // not 1300.
  array.SetDescriptor(5, archived(300));
  EXPECT_EQ(array.GetArchBlocksNum(), 1u);
  EXPECT_EQ(array.GetArchBlocksTotalSize(), 300u);
  array.SetDescriptor(6, archived(50));
  EXPECT_EQ(array.GetArchBlocksNum(), 2u);
  EXPECT_EQ(array.GetArchBlocksTotalSize(), 350u);
}

TEST(BlockRestoreDescriptorsArrayTest, ResizeKeepsSetSlotsAndRefusesToDropStoredOnes) {
  CBlockRestoreDescriptorsArray array(kBlock);
  array.Reset(100);
  array.SetDescriptor(10, stored(10));
  array.SetDescriptor(20, archived(7));
  array.SetDescriptor(70, array.CreateDefaultSparseDescriptor());

  // Resizing to the current size is allowed and changes nothing. The next call grows the array,
  // and the slots 100 to 199 that it adds are unset.
  array.Resize(100);
  array.Resize(200);
  EXPECT_EQ(array.GetCount(), 200u);
  EXPECT_EQ(array.GetDescriptor(10).GetLocation().storageOffset, 10u);
  EXPECT_TRUE(array.GetDescriptor(70).IsSparse());
  EXPECT_FALSE(array.IsSet(150));
  EXPECT_EQ(array.GetArchBlocksTotalSize(), 7u);

  // Slot 70 holds only the default sparse descriptor and is dropped.
  array.Resize(50);
  EXPECT_EQ(array.GetCount(), 50u);

  array.SetDescriptor(40, stored(40));
  // Slot 40 holds a real data block and would fall outside 30 slots, so the call throws instead of
  // losing it.
  const std::string text = what_of([&] { array.Resize(30); });
  EXPECT_EQ(text,
            "Out of the array boundary. Element index '40', array capacity '30'.\n"
            "--tr:Failed to resize block restore descriptors array. Old array size: [50]. New size: [30].");
  // A refused resize leaves the array as it was: the old count, slot 40, and the archived block in
  // slot 20 still counted.
  EXPECT_EQ(array.GetCount(), 50u);
  EXPECT_EQ(array.GetDescriptor(40).GetLocation().storageOffset, 40u);
  EXPECT_EQ(array.GetArchBlocksNum(), 1u);
}

TEST(BlockRestoreDescriptorsListTest, EmptyListIsEightZeroBytes) {
  CBlockRestoreDescriptorsList list;
  io::binary_stream_tt stream = stgtest::empty_stream();
  list.Serialize(stream);
  // An empty list still writes its 64-bit count, so a reader can tell it from a missing record.
  EXPECT_EQ(stgtest::bytes_in(stream), bytes_t(8, 0));
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Next(), nullptr);
}

TEST(BlockRestoreDescriptorsListTest, CursorStopsAtTheEndUntilFirst) {
  CBlockRestoreDescriptorsList list;
  list.Add(1, stored(1));
  list.Add(2, stored(2));
  EXPECT_EQ(list.First()->blockIndex, 1u);
  EXPECT_EQ(list.Next()->blockIndex, 2u);
  EXPECT_EQ(list.Next(), nullptr);
  // Calling Next again after the end keeps returning null. The cursor does not wrap round, and
  // First is what rewinds it.
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.First()->blockIndex, 1u);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.First(), nullptr);
}

TEST(BlockRestoreDescriptorsListTest, PairsGoAsBlockIndexAndDescriptor) {
  CBlockRestoreDescriptorsList list;
  list.Add(7, sparse(kBlock));
  io::binary_stream_tt stream = stgtest::empty_stream();
  list.Serialize(stream);
  bytes_t expected;
  stgtest::put_u64(expected, 1);
  stgtest::put_u64(expected, 7);
  const bytes_t descriptor = serialized(sparse(kBlock));
  expected.insert(expected.end(), descriptor.begin(), descriptor.end());
  // The count takes 8 bytes, the block index 8 and the sparse descriptor 45, which makes 61. The
  // descriptor has the same bytes inside a list as on its own.
  ASSERT_EQ(expected.size(), 61u);
  EXPECT_TRUE(testsupport::same_bytes(stgtest::bytes_in(stream), expected));

  io::binary_stream_tt in = stgtest::stream_over(expected);
  const auto back = CBlockRestoreDescriptorsList::Deserialize(in);
  ASSERT_EQ(back->GetCount(), 1u);
  EXPECT_EQ(back->First()->blockIndex, 7u);
  EXPECT_EQ(serialized(back->First()->descriptor), descriptor);

  CBlockRestoreDescriptorsList inBlob;
  SBlockRestoreDescriptor d;
  d.InitBlockInBlock(1, 2, 3, 4, 5, 512, digest_of(0), nullptr);
  inBlob.Add(0, d);
  io::binary_stream_tt out = stgtest::empty_stream();
  // The list does not skip a descriptor that has no wire form; the descriptor's own error reaches
  // the caller.
  EXPECT_EQ(first_msg_of([&] { inBlob.Serialize(out); }), "Unknown type of restore block descriptor '3'");
}

TEST(BlockRestoreDescriptorsListTest, CountBeyondTheRemainingBytesIsRefusedBeforeReserving) {
  // Two pairs' worth of count, one pair's worth of bytes.
  bytes_t bytes;
  stgtest::put_u64(bytes, 2);
  stgtest::put_u64(bytes, 0);
  const bytes_t descriptor = serialized(sparse(kBlock));
  bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
  io::binary_stream_tt in = stgtest::stream_over(bytes);
  // The smallest pair is an 8-byte index with a 45-byte sparse descriptor, 53 in all. Of the 61
  // bytes here the count uses 8, so 53 remain where two pairs need at least 106.
  EXPECT_EQ(first_msg_of([&] { CBlockRestoreDescriptorsList::Deserialize(in); }),
            "The record announces 2 block restore descriptors, but only 53 bytes remain (each takes at least 53 "
            "bytes).");

  bytes_t huge;
  // The largest possible count, with nothing after it. Reserving room for that many pairs before
  // the check would fail with some other error than this message.
  stgtest::put_u64(huge, ~std::uint64_t{0});
  io::binary_stream_tt hugeIn = stgtest::stream_over(huge);
  EXPECT_EQ(first_msg_of([&] { CBlockRestoreDescriptorsList::Deserialize(hugeIn); }),
            "The record announces 18446744073709551615 block restore descriptors, but only 0 bytes remain (each takes "
            "at least 53 bytes).");
}

}  // namespace block_restore_descriptors_test
}  // namespace stglib::shared
