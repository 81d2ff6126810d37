// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/cnt/blocks_bit_mask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "io/ctk/ctk_cursor.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace {

using cnt::CBlocksBitMask;
using test::bytes;

using testsupport::first_msg_or_foreign_of;

// Exercises a mask that keeps one bit per block of data, packed into bytes with the lowest bit
// first. Many tests write a mask as a string of 0 and 1, act on it and read it back the same way,
// while others compare raw bytes or pass it through a memory stream. Failures are mostly compared
// by their first message. Two limits recur: index checks go by whole bytes, while counting and
// searching stop at the bit count.
std::string out_of_bound(std::uint64_t index, std::uint64_t size) {
  return "Out of the array bound. Index of the requested array element: [" + std::to_string(index) +
         "]. Array size: [" + std::to_string(size) + "].";
}

// Block size 1, so bit i covers byte i and the bits read as written.
std::shared_ptr<CBlocksBitMask> mask_of(const std::string& bits, std::uint64_t blockSize = 1) {
  // The constructor takes a data size, not a bit count, hence the product: "101" with blocks of 4
  // gives 12 bytes of data and 3 bits.
  auto mask = std::make_shared<CBlocksBitMask>(bits.size() * blockSize, blockSize, false);
  for (std::size_t i = 0; i < bits.size(); ++i) mask->SetBit(i, bits[i] == '1');
  return mask;
}

std::string bits_of(const CBlocksBitMask& mask) {
  std::string bits;
  // Goes by the bit count, so spare bits in the last byte never show up in the text.
  for (std::uint64_t i = 0; i < mask.GetBitsCount(); ++i) bits += mask.GetBit(i) ? '1' : '0';
  return bits;
}

std::string serialized(const CBlocksBitMask& mask) {
  io::mem_stream_tt<> stream;
  mask.Serialize(stream);
  const auto buffer = stream.get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

std::shared_ptr<CBlocksBitMask> unserialized(const std::string& data) {
  io::mem_stream_tt<> stream(std::make_shared<cnt::array_t<char>>(data.begin(), data.end()));
  return CBlocksBitMask::Unserialize(stream);
}

TEST(BlocksBitMask, SizesAndSpareBitsFollowTheInitialValue) {
  CBlocksBitMask mask(10, 4, true);
  // 10 bytes in blocks of 4 round up to 3 blocks. Their 3 bits need one byte, which is filled
  // whole.
  EXPECT_EQ(mask.GetBitsCount(), 3u);
  EXPECT_EQ(mask.GetBytes(), std::vector<std::uint8_t>{0xFF});
  // Bits past the count live in the last byte: reachable, but not counted.
  EXPECT_TRUE(mask.GetBit(7));
  EXPECT_EQ(mask.Count(true), 3u);
  EXPECT_EQ(mask.Count(false), 0u);

  CBlocksBitMask empty(0, 4, true);
  EXPECT_EQ(empty.GetBitsCount(), 0u);
  // No data means no bytes at all, so even index 0 is refused, while searches simply return the
  // bit count, 0.
  EXPECT_EQ(first_msg_or_foreign_of([&] { empty.GetBit(0); }), out_of_bound(0, 0));
  EXPECT_EQ(empty.FindFirst(0, true), 0u);
  // The header alone: 8 bytes of data size, 4 of block size and 8 of bit count.
  EXPECT_EQ(serialized(empty).size(), 20u);
}

TEST(BlocksBitMask, IndexChecksAreMadeAgainstTheBytes) {
  CBlocksBitMask mask(17, 1, false);
  EXPECT_EQ(mask.GetBytesCount(), 3u);
  mask.SetBit(23, true);
  EXPECT_TRUE(mask.GetBit(23));
  // The message speaks of bytes, not bits: bit 24 lies in byte 24 / 8 = 3, and the mask has 3
  // bytes.
  EXPECT_EQ(first_msg_or_foreign_of([&] { mask.SetBit(24, true); }), out_of_bound(3, 3));
}

TEST(BlocksBitMask, BlockSizeZeroAndOverflowingSizesAreRefused) {
  EXPECT_NE(first_msg_or_foreign_of([] { CBlocksBitMask(10, 0, false); }), "<no exception>");
  EXPECT_EQ(first_msg_or_foreign_of([] { CBlocksBitMask(~std::uint64_t{0}, 1, false); }),
            "size_t overflow: failed to initialize blocks bit mask. Required size of the data: "
            "'18446744073709551615'. Block size: '1'.");
}

TEST(BlocksBitMask, RangesSetTheirBitsAndStopAtTheFirstByteOutside) {
  auto mask = mask_of(std::string(20, '0'));
  // The end is exclusive: bits 3 to 18 are set and bit 19 stays clear.
  mask->SetRange(3, 19, true);
  EXPECT_EQ(bits_of(*mask), "00011111111111111110");
  mask->SetRange(5, 5, false);
  // SetBits takes a start and a count where SetRange takes a start and an end, so this clears bits
  // 4 and 5.
  mask->SetBits(4, 2, false);
  EXPECT_EQ(bits_of(*mask), "00010011111111111110");
  mask->SetBits(0, 0, true);
  EXPECT_EQ(bits_of(*mask), "00010011111111111110");

  // 3 bytes; bits up to 23 are set before the failure names byte 3.
  EXPECT_EQ(first_msg_or_foreign_of([&] { mask->SetRange(18, 40, true); }), out_of_bound(3, 3));
  // A range that fails is not rolled back: the bits before the bound keep their new value.
  EXPECT_TRUE(mask->GetBit(23));
  EXPECT_EQ(first_msg_or_foreign_of([&] { mask->SetRange(40, 48, true); }), out_of_bound(5, 3));

  CBlocksBitMask blocks(64, 8, false);
  blocks.SetByteRange(10, 0, true);  // touches block 1 alone
  EXPECT_EQ(blocks.GetBytes(), std::vector<std::uint8_t>{0x02});
  // Bytes 10 apart from 15 on end at byte 24, and 24 / 8 = 3, so bits 1, 2 and 3 are set, which is
  // 0x0E.
  blocks.SetByteRange(15, 10, true);  // blocks 1 to 3
  EXPECT_EQ(blocks.GetBytes(), std::vector<std::uint8_t>{0x0E});
}

TEST(BlocksBitMask, SearchesLookOnlyBelowTheBitCount) {
  auto mask = mask_of("0011");
  // The ordinal counts from 0, and a search without a hit returns the bit count, here 4.
  EXPECT_EQ(mask->FindNth(0, true), 2u);
  EXPECT_EQ(mask->FindNth(1, true), 3u);
  EXPECT_EQ(mask->FindNth(2, true), 4u);
  EXPECT_EQ(mask->FindNth(1, false), 1u);
  EXPECT_EQ(mask->FindFirst(0, true), 2u);
  EXPECT_EQ(mask->FindFirst(3, false), 4u);
  EXPECT_EQ(mask->SkipRun(2, true), 4u);
  EXPECT_EQ(mask->SkipRun(0, false), 2u);
  // A start beyond the end also gives the bit count, not the start that was passed in.
  EXPECT_EQ(mask->FindFirst(9, true), 4u);

  // The spare bits of the last byte are set but never found.
  CBlocksBitMask spare(3, 1, true);
  EXPECT_EQ(spare.FindFirst(3, true), 3u);
  EXPECT_EQ(spare.FindNth(3, true), 3u);

  // Long runs of whole bytes, searched both ways.
  CBlocksBitMask big(1000, 1, false);
  big.SetBit(777, true);
  big.SetBit(999, true);
  EXPECT_EQ(big.FindFirst(0, true), 777u);
  EXPECT_EQ(big.FindFirst(778, true), 999u);
  EXPECT_EQ(big.FindNth(1, true), 999u);
  EXPECT_EQ(big.Count(true), 2u);
  // 1000 bits fill exactly 125 bytes, so there are no spare bits here and both counts add up to
  // 1000.
  EXPECT_EQ(big.Count(false), 998u);
  big.SetRange(0, 1000, true);
  big.SetBit(500, false);
  EXPECT_EQ(big.FindFirst(0, false), 500u);
  EXPECT_EQ(big.FindFirst(501, false), 1000u);
}

TEST(BlocksBitMask, RangeStateOverTouchedBlocks) {
  auto mask = mask_of("00110100", 10);
  EXPECT_EQ(mask->GetRangeState(20, 30), CBlocksBitMask::kRangeMixed);  // blocks 2, 3, 4: 1 1 0
  EXPECT_EQ(mask->GetRangeState(25, 15), CBlocksBitMask::kRangeSet);    // blocks 2, 3
  EXPECT_EQ(mask->GetRangeState(0, 20), CBlocksBitMask::kRangeClear);   // blocks 0, 1
  EXPECT_EQ(mask->GetRangeState(79, 1), CBlocksBitMask::kRangeClear);
  EXPECT_EQ(first_msg_or_foreign_of([&] { mask->GetRangeState(0, 0); }), "Data size cannot be zero");
  // Byte 80 belongs to block 8, whose bit would be in byte 1, but 8 blocks take only one byte.
  EXPECT_EQ(first_msg_or_foreign_of([&] { mask->GetRangeState(80, 1); }), out_of_bound(1, 1));
  // The walk stops at the first difference, before reaching the bound.
  EXPECT_EQ(mask->GetRangeState(50, 1000), CBlocksBitMask::kRangeMixed);
}

TEST(BlocksBitMask, IntersectNeedsOneMatchingSize) {
  auto a = mask_of("1101");
  auto copy = a->Clone();
  a->Intersect(*copy);
  EXPECT_EQ(bits_of(*a), "1101");
  a->Intersect(*mask_of("0111"));
  EXPECT_EQ(bits_of(*a), "0101");

  // 100 bytes in blocks of 7 round up to 15 blocks, the number the message reports.
  CBlocksBitMask other(100, 7, false);
  EXPECT_EQ(first_msg_or_foreign_of([&] { a->Intersect(other); }),
            "This is masks for different essences. Blocks num 4 and block size 1 of this bitMask. Blocks num 15 and "
            "block size 7 of another bitMask");
  // Same block size, fewer bytes: the standard library's range error.
  CBlocksBitMask wide(16, 1, true);
  EXPECT_EQ(first_msg_or_foreign_of([&] { wide.Intersect(*mask_of("10")); }).rfind(testsupport::kForeignPrefix, 0), 0u);
  // The first byte is already combined, 0xFF with 0x01, when the missing second one raises the
  // error, so a mask may be partly changed after a failed Intersect.
  EXPECT_EQ(wide.GetBytes()[0], 0x01);
}

TEST(BlocksBitMask, ResizeFillsOnlyAddedBytes) {
  CBlocksBitMask mask(4, 1, false);
  mask.SetBit(1, true);
  mask.Resize(20, true);
  EXPECT_EQ(mask.GetBitsCount(), 20u);
  // The old byte stays 0x02, so bits 4 to 7 read as clear although they now count and the fill
  // value is true. Only the two new bytes are filled.
  EXPECT_EQ(mask.GetBytes(), (std::vector<std::uint8_t>{0x02, 0xFF, 0xFF}));
  mask.Resize(9, false);
  // Shrinking drops whole bytes and ignores the fill value: 9 bits need two bytes, and the second
  // keeps its 0xFF.
  EXPECT_EQ(mask.GetBytes(), (std::vector<std::uint8_t>{0x02, 0xFF}));
  EXPECT_EQ(mask.GetDataSize(), 9u);
}

TEST(BlocksBitMask, CutPartMapsSourceBlocksOntoThePart) {
  auto source = mask_of("101", 4);
  auto aligned = CBlocksBitMask::CutPart(*source, 4, 8);
  EXPECT_EQ(aligned->GetDataSize(), 8u);
  // The part starts on a block edge, so source blocks 1 and 2 carry over one to one.
  EXPECT_EQ(bits_of(*aligned), "01");
  // Unaligned: source blocks 0 and 2 are set, touching part bytes 0..1 and 6..7.
  auto shifted = CBlocksBitMask::CutPart(*source, 2, 8);
  // A part block is set as soon as one set source block touches it, so nothing marked is lost by
  // the shift.
  EXPECT_EQ(bits_of(*shifted), "11");
  auto whole = CBlocksBitMask::CutPart(*source, 0, 12);
  EXPECT_EQ(bits_of(*whole), "101");
  EXPECT_EQ(first_msg_or_foreign_of([&] { CBlocksBitMask::CutPart(*source, 4, 9); }), "Invalid bitmask part.");
  // The start plus the length wraps around to 1 in 64 bits, which must not pass as a part inside
  // the 12 bytes.
  EXPECT_EQ(first_msg_or_foreign_of([&] { CBlocksBitMask::CutPart(*source, ~std::uint64_t{0}, 2); }),
            "Invalid bitmask part.");
}

TEST(BlocksBitMask, SerialisedFormIsTheWrittenLayout) {
  CBlocksBitMask mask(10, 4, false);
  mask.SetBit(0, true);
  mask.SetBit(2, true);
  // Numbers are written lowest byte first, and bits 0 and 2 make the closing 0x05.
  EXPECT_EQ(serialized(mask), bytes({10,  0, 0, 0, 0, 0, 0, 0,  // data size
                                     4,   0, 0, 0,              // block size, 32 bits
                                     3,   0, 0, 0, 0, 0, 0, 0,  // bit count
                                     0x05}));
  auto back = unserialized(serialized(mask));
  EXPECT_EQ(back->GetDataSize(), 10u);
  EXPECT_EQ(back->GetBlockSize(), 4u);
  EXPECT_EQ(bits_of(*back), "101");
  // A block size beyond the 32-bit field is refused rather than stored wrong.
  CBlocksBitMask huge(0, 0x100000000ULL, false);
  // The data size of 0 lets the mask be built without any bits, so the failure comes from writing
  // the block size.
  EXPECT_NE(first_msg_or_foreign_of([&] { serialized(huge); }), "<no exception>");
}

TEST(BlocksBitMask, UnserializeReadsTheBytesOfTheSizesNotTheStoredCount) {
  // Data size 100, block size 10, a bogus bit count: exactly 2 bit bytes.
  std::string data = bytes({100, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 99, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0x77});
  auto stream_bytes = std::make_shared<cnt::array_t<char>>(data.begin(), data.end());
  io::mem_stream_tt<> stream(stream_bytes);
  auto mask = CBlocksBitMask::Unserialize(stream);
  // 100 / 10 = 10 blocks, so the stored 99 has no effect on the result.
  EXPECT_EQ(mask->GetBitsCount(), 10u);
  EXPECT_EQ(mask->Count(true), 10u);
  // The trailing 0x77 is left unread, so whatever follows a mask in a stream can be read from the
  // right place.
  EXPECT_EQ(stream.get_remaining(), 1u);
}

TEST(BlocksBitMask, DamagedHeadersFailCleanlyBeforeAllocating) {
  const std::string shortHeader = bytes({1, 0, 0, 0});
  try {
    unserialized(shortHeader);
    FAIL() << "no exception";
  } catch (const exc::exc_base_t& e) {
    // The first message is the root cause, while what() also holds the context added on the way
    // up, so the exception is caught by hand to check both.
    EXPECT_EQ(e.get_first_msg(),
              "Failed to retrieve value from the binary stream: received less bytes (4) than expected (8).");
    EXPECT_NE(std::string(e.what()).find("Failed to unserialize BlockBitMask."), std::string::npos);
  }
  // 2^60 bytes of data at block size 1 would need 2^57 bytes of bits; the
  // stream holds one: the short read is reported, nothing is allocated.
  const std::string huge = bytes({0, 0, 0, 0, 0, 0, 0, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0xAB});
  EXPECT_EQ(first_msg_or_foreign_of([&] { unserialized(huge); }),
            "Failed to retrieve value from the binary stream: received less bytes (1) than expected "
            "(144115188075855872).");
  // The block size field is 0 here, which is refused on reading just as it is by the constructor.
  EXPECT_NE(first_msg_or_foreign_of(
                [&] { unserialized(bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); }),
            "<no exception>");
  // From a plain device, which cannot tell its length: the short read of
  // the first piece ends it.
  test::scripted_dev_t device(bytes({0x01, 0x02}));
  // 2^40 bits need 2^37 = 137438953472 bytes, the expected number in the message.
  EXPECT_EQ(first_msg_or_foreign_of([&] { CBlocksBitMask::UnserializeRaw(1ULL << 40, 1, device); }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (137438953472).");
  test::scripted_dev_t exact(bytes({0x81, 0x01}));
  // The raw form has no header, so the caller supplies both sizes. 0x81 gives bits 0 and 7, and
  // 0x01 gives bit 8.
  auto raw = CBlocksBitMask::UnserializeRaw(9, 1, exact);
  EXPECT_EQ(bits_of(*raw), "100000011");
}

TEST(BlocksBitMask, ChangeTrackerWalksTheSetBits) {
  auto mask = std::make_shared<CBlocksBitMask>(4096, 1, false);
  // The picks cover neighbours within one byte, long clear gaps and the very last bit of the mask.
  for (std::uint64_t block : {5u, 6u, 1000u, 4095u}) mask->SetBit(block, true);
  io::ctk::bitmap_tracker_t tracker(false, mask);
  std::vector<std::uint64_t> seen;
  std::uint64_t block = 0;
  while (tracker.NextChangedBlock(block)) seen.push_back(block);
  // Each successful call puts the next set block into the variable, in rising order, and a false
  // result ends the walk after block 4095.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{5, 6, 1000, 4095}));
}

}  // namespace
