// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/cnt/defined_blocks_mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"
#include "tests/support/fixture_oracle.h"

namespace defined_blocks_mask_test {

using backup::CDefinedBlocksMask;
using bin_t = cnt::CPropsDictionary::bin_t;

using testsupport::what_of;

// Copies the bytes because an offset into the value need not be aligned for a 64-bit read. There
// is no bounds check: the caller must make sure that eight bytes follow the offset.
std::uint64_t u64_at(const bin_t& bytes, std::size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}

void put_u64(bin_t& bytes, std::size_t offset, std::uint64_t v) { std::memcpy(bytes.data() + offset, &v, 8); }

// Builds a new mask with the same bits on every call, so a test can compare a loaded mask with a
// fresh one. The 17 extra bytes add a partial last block, and every third bit plus a long range
// gives both scattered and dense parts.
std::shared_ptr<cnt::CBlocksBitMask> sample_mask() {
  auto mask = std::make_shared<cnt::CBlocksBitMask>(1000 * 4096 + 17, 4096, false);
  for (std::uint64_t i = 0; i < mask->GetBitsCount(); i += 3) mask->SetBit(i, true);
  mask->SetRange(500, 700, true);
  return mask;
}

std::string serialized(const cnt::CBlocksBitMask& mask) {
  io::mem_stream_tt<> stream;
  mask.Serialize(stream);
  return std::string(stream.get_buffer()->begin(), stream.get_buffer()->end());
}

// The stored property value of the sample mask.
std::shared_ptr<bin_t> stored_value() {
  cnt::CPropsDictionary props;
  CDefinedBlocksMask(sample_mask()).StoreInProps(props);
  return props.GetBin(CDefinedBlocksMask::PropName());
}

std::shared_ptr<CDefinedBlocksMask> load_value(const std::shared_ptr<bin_t>& value) {
  cnt::CPropsDictionary props;
  // The name is spelled out here and not taken from PropName, so a change of the stored name would
  // be noticed.
  props.SetBin("DefinedBlocksMask", value);
  return CDefinedBlocksMask::LoadFromProps(props);
}

TEST(DefinedBlocksMask, StoredBodyInflatesWithReferenceZlibToTheSerialisedMask) {
  const auto value = stored_value();
  // The value starts with two 64-bit numbers, the length of the serialised mask and the length of
  // the compressed body, and the body follows at 16.
  ASSERT_GE(value->size(), 16u);
  const std::uint64_t n = u64_at(*value, 0);
  const std::uint64_t c = u64_at(*value, 8);
  EXPECT_EQ(value->size(), 16 + c);
  const std::string expected = serialized(*sample_mask());
  EXPECT_EQ(n, expected.size());
  const std::string body(value->begin() + 16, value->end());
  // The body is inflated by a separate zlib program, so the stored format is checked against
  // something other than the reader that belongs to this writer.
  testsupport::expect_fixture_writes("io", "zlib_oracle.py", "decompress zlib", body, expected);
}

TEST(DefinedBlocksMask, StoreThenLoadKeepsSizesAndBits) {
  cnt::CPropsDictionary props;
  CDefinedBlocksMask(sample_mask()).StoreInProps(props);
  const auto loaded = CDefinedBlocksMask::LoadFromProps(props);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetDataSize(), sample_mask()->GetDataSize());
  EXPECT_EQ(loaded->GetBlockSize(), 4096u);
  EXPECT_EQ(loaded->GetMask()->GetBytes(), sample_mask()->GetBytes());
  EXPECT_TRUE(loaded->IsBlockDefined(600));
  // Block 1 is neither a multiple of three nor in the marked range.
  EXPECT_FALSE(loaded->IsBlockDefined(1));

  // A missing property is not an error: the result is a null pointer, which callers must test for.
  EXPECT_FALSE(CDefinedBlocksMask::LoadFromProps(cnt::CPropsDictionary()));

  // A mask of no data stores the bit mask header alone.
  cnt::CPropsDictionary empty;
  CDefinedBlocksMask(std::make_shared<cnt::CBlocksBitMask>(0, 512, false)).StoreInProps(empty);
  EXPECT_EQ(u64_at(*empty.GetBin("DefinedBlocksMask"), 0), 20u);
}

TEST(DefinedBlocksMask, DamagedValuesFailUnderTheLoadLine) {
  auto longer = stored_value();
  // The body is now one byte longer than its announced length.
  longer->push_back('x');
  std::string text = what_of([&] { load_value(longer); });
  EXPECT_NE(text.find("Compressed data size is not valid."), std::string::npos);
  EXPECT_NE(text.find("Failed to obtain defined blocks mask from properties bag."), std::string::npos);

  auto wrongLength = stored_value();
  // The body still inflates, but to one byte less than announced.
  put_u64(*wrongLength, 0, u64_at(*wrongLength, 0) + 1);
  EXPECT_NE(what_of([&] { load_value(wrongLength); }).find("Decompressed data size is not valid."), std::string::npos);

  // An announced length of 2^60 bytes is only a bound: the output room grows
  // with what zlib produces, and the mismatch is reported.
  auto huge = stored_value();
  put_u64(*huge, 0, 1ULL << 60);
  EXPECT_NE(what_of([&] { load_value(huge); }).find("Decompressed data size is not valid."), std::string::npos);

  auto garbage = stored_value();
  (*garbage)[20] ^= 0x5A;
  (*garbage)[21] ^= 0x5A;
  // Bytes 20 and 21 lie behind the 16-byte header, so both lengths remain right and it is left to
  // zlib to notice the damage.
  text = what_of([&] { load_value(garbage); });
  EXPECT_NE(text.find("Failed to decompress zip compressed buffer."), std::string::npos) << text;

  const auto whole = stored_value();
  // Twelve bytes hold the first length and half of the second, hence the 4 bytes received out of
  // 8.
  auto cut = std::make_shared<bin_t>(whole->begin(), whole->begin() + 12);
  EXPECT_NE(what_of([&] {
              load_value(cut);
            }).find("Failed to retrieve value from the binary stream: received less bytes (4) than expected (8)."),
            std::string::npos);

  // The value itself is whole, so the failure comes from the device alone: ReadCompressed works on
  // memory streams.
  auto device = std::make_shared<test::scripted_dev_t>(std::string(whole->begin(), whole->end()));
  io::binary_stream_tt plain(device);
  EXPECT_NE(what_of([&] {
              CDefinedBlocksMask::ReadCompressed(plain);
            }).find("Failed to cast binary stream device to memory RW device object."),
            std::string::npos);
}

TEST(DefinedBlocksMask, CutPartChecksTheRequestedRange) {
  CDefinedBlocksMask mask(std::make_shared<cnt::CBlocksBitMask>(100, 10, true));
  // From 20 to the end at 100 there are 80 bytes, or 8 blocks of 10. One byte more would end at
  // 101, beyond the data.
  const auto part = mask.CutPart(20, 80);
  EXPECT_EQ(part->GetDataSize(), 80u);
  EXPECT_EQ(part->GetMask()->Count(true), 8u);
  // The text carries the reason and, around it, the requested range and the data size.
  const std::string text = what_of([&] { mask.CutPart(20, 81); });
  EXPECT_NE(text.find("Invalid blocks mask part."), std::string::npos);
  EXPECT_NE(text.find("Failed to cut a part from defined blocks mask. Requested offset: [20]. Length: [81]. Data "
                      "size: [100]."),
            std::string::npos);
}

}  // namespace defined_blocks_mask_test
