// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace block_restore_descriptor_test {

using stgtest::bytes_t;
using stgtest::put_u32;
using stgtest::put_u64;
using testsupport::first_msg_of;

// MD5 of 1 MiB of zero bytes.
const char kZeroMiBMd5[] = "b6d81b360a5672d80c27430f39153e2c";

// Each pair of characters becomes one byte, so "a0a1" gives 0xA0, 0xA1. The test i + 1 < size
// drops an odd last character and gives an empty result for an empty text.
bytes_t hex(const std::string& text) {
  bytes_t bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The bytes count up from the given value, so digest_of(0xA0) is a0 to af. Sixteen different bytes
// make a shifted or reversed digest show up, which one repeated byte would not.
std::vector<char> digest_of(std::uint8_t first) {
  std::vector<char> digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<char>(first + i);
  return digest;
}

// A new object is made on each call. Two ids with the same fill are therefore equal by Equals but
// not by pointer, which is why the tests compare them that way.
std::shared_ptr<crypto::CKeySetId> key_set_id(std::uint8_t fill) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(fill);
  return std::make_shared<crypto::CKeySetId>(raw);
}

bytes_t serialized(const SBlockRestoreDescriptor& descriptor) {
  io::binary_stream_tt stream = stgtest::empty_stream();
  descriptor.Serialize(stream);
  return stgtest::bytes_in(stream);
}

// Reads one descriptor from the start of the bytes and does not check that the stream is used up.
// Tests that care about the exact length compare the serialized bytes instead.
SBlockRestoreDescriptor parsed(const bytes_t& bytes) {
  io::binary_stream_tt stream = stgtest::stream_over(bytes);
  return SBlockRestoreDescriptor::Deserialize(stream);
}

void append(bytes_t& to, const bytes_t& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(BlockRestoreDescriptorTest, DefaultSparseDescriptorOfOneMiBIsThe45BytesOfTheLayout) {
  CBlockRestoreDescriptorsArray array(1048576);
  // One flag byte, then the kind as four bytes, low byte first. In the flags, bit 0 says that the
  // descriptor is initialised and bit 1 that it has a digest, hence 0x03. With 8 bytes of block
  // size, 16 of digest and 16 of key set id this makes 1 + 4 + 8 + 16 + 16 = 45.
  bytes_t expected = {0x03, 0x01, 0x00, 0x00, 0x00};
  put_u64(expected, 0x100000);
  append(expected, hex(kZeroMiBMd5));
  append(expected, bytes_t(16, 0));
  EXPECT_EQ(serialized(array.CreateDefaultSparseDescriptor()), expected);
}

TEST(BlockRestoreDescriptorTest, DataBlockDescriptorIs72BytesWithItsReference) {
  SBlockRestoreDescriptor descriptor;
  descriptor.InitDataBlock(0x0102, SDataBlockRef::InitInBlock(0x1122334455667788ULL, 0xFF, 0x10000, 0x3000, 0x2345),
                           pool::pooled_buffer_t(digest_of(0xA0)), key_set_id(0x5A));
  // After the flags and the kind comes the layer index, 0x0102 as 02 01. The 0x04 already belongs
  // to the block reference, which takes 1 + 8 + 4 + 4 + 8 + 8 = 33 bytes. The digest thus starts
  // at 7 + 33 = 40 and the key set id at 56, which gives 72 in all.
  bytes_t expected = {0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x04};
  put_u64(expected, 0x1122334455667788ULL);
  put_u32(expected, 0x10000);
  // The compression is a single byte in memory but has a four-byte field here, and 0xFF goes out
  // as all ones. Reading keeps the low byte, so 0xFF comes back.
  append(expected, {0xFF, 0xFF, 0xFF, 0xFF});
  // The compressed size goes out before 0x3000, the reverse of the argument order of InitInBlock.
  // The two values differ so that a swap cannot pass unseen.
  put_u64(expected, 0x2345);
  put_u64(expected, 0x3000);
  append(expected, hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));
  append(expected, bytes_t(16, 0x5A));
  ASSERT_EQ(expected.size(), 72u);
  EXPECT_TRUE(testsupport::same_bytes(serialized(descriptor), expected));

  const SBlockRestoreDescriptor back = parsed(expected);
  EXPECT_TRUE(testsupport::same_bytes(serialized(back), expected));
  EXPECT_EQ(back.GetLocation().compression, 0xFF);
  EXPECT_EQ(back.GetLocation().compressedSize, 0x2345u);
  EXPECT_EQ(back.GetLayerIndex(), 0x0102);
  ASSERT_NE(back.GetKeySetId(), nullptr);
  EXPECT_TRUE(back.GetKeySetId()->Equals(*key_set_id(0x5A)));
}

TEST(BlockRestoreDescriptorTest, DataBlockWithoutDigestWritesZeroDigestBytesAndReportsNone) {
  SBlockRestoreDescriptor descriptor;
  descriptor.InitDataBlock(1, SDataBlockRef::InitWithSize(4096, 1000), pool::pooled_buffer_t(), nullptr);
  const bytes_t bytes = serialized(descriptor);
  ASSERT_EQ(bytes.size(), 72u);
  // Bit 1 is clear because there is no digest. The flag decides this and not the digest bytes,
  // which are written in either case to keep the later fields in place.
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_TRUE(testsupport::same_bytes(bytes_t(bytes.begin() + 40, bytes.begin() + 56), bytes_t(16, 0)));
  const SBlockRestoreDescriptor back = parsed(bytes);
  EXPECT_FALSE(back.HasDigest());
  EXPECT_TRUE(back.GetDigestBuf().IsEmpty());
  EXPECT_EQ(back.GetKeySetId(), nullptr);
  std::vector<char> digest;
  // GetDigest throws where GetDigestBuf returns an empty buffer, so code that accepts a missing
  // digest should ask HasDigest or use the buffer.
  EXPECT_EQ(first_msg_of([&] { back.GetDigest(digest); }), "Digest of the restore block is unavailable.");
}

TEST(BlockRestoreDescriptorTest, ArchivedDescriptorCarriesItsBlockVersionText) {
  for (const std::string& version : {std::string(), std::string("v7")}) {
    SBlockRestoreDescriptor descriptor;
    descriptor.InitArchived(3, 0x0A0B, 1048576, 5000, digest_of(1), nullptr, version);
    bytes_t expected = {0x03, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00};
    put_u64(expected, 0x0A0B);
    put_u32(expected, 1048576);
    put_u32(expected, 5000);
    put_u32(expected, static_cast<std::uint32_t>(version.size()));
    stgtest::put_text(expected, version);
    append(expected, hex("0102030405060708090a0b0c0d0e0f10"));
    append(expected, bytes_t(16, 0));
    // Without text the record has 1 + 4 + 2 + 8 + 4 + 4 + 4 + 16 + 16 = 59 bytes, where the last 4
    // before the digest are the text's length. "v7" makes it 61, so the digest has no fixed offset
    // in this kind.
    EXPECT_EQ(expected.size(), 59u + version.size());
    EXPECT_TRUE(testsupport::same_bytes(serialized(descriptor), expected));
    const SBlockRestoreDescriptor back = parsed(expected);
    EXPECT_TRUE(back.IsArchived());
    EXPECT_EQ(back.GetBlockVersion(), version);
    EXPECT_EQ(back.GetB(), 5000u);
  }
}

TEST(BlockRestoreDescriptorTest, UninitialisedAndBlockInBlockDescriptorsHaveNoWireForm) {
  io::binary_stream_tt stream = stgtest::empty_stream();
  EXPECT_EQ(first_msg_of([&] { SBlockRestoreDescriptor().Serialize(stream); }),
            "Cannot serialize uninitialized restore descriptor");
  // The uninitialised descriptor is refused before a byte is written, so the same stream can serve
  // the next case.
  EXPECT_TRUE(stgtest::bytes_in(stream).empty());

  SBlockRestoreDescriptor inBlob;
  inBlob.InitBlockInBlock(1, 2, 4096, 100, 7, 512, digest_of(0), nullptr);
  EXPECT_EQ(first_msg_of([&] { inBlob.Serialize(stream); }), "Unknown type of restore block descriptor '3'");
  // Here the flags and the kind, 3, are already in the stream when the kind is refused. A caller
  // that catches this error is left with five bytes of an unfinished record.
  EXPECT_EQ(stgtest::bytes_in(stream), (bytes_t{0x03, 0x03, 0x00, 0x00, 0x00}));
}

TEST(BlockRestoreDescriptorTest, DamagedWireFormsFailWithTheirReason) {
  bytes_t sparse = serialized(CBlockRestoreDescriptorsArray(65536).CreateDefaultSparseDescriptor());
  struct case_t {
    bytes_t bytes;
    std::string message;
  };
  bytes_t notInitialised = sparse;
  // Clears the initialised bit and leaves the digest bit set, so a reader that merely tested the
  // flags for non-zero would accept it.
  notInitialised[0] = 0x02;
  bytes_t kind3 = sparse;
  kind3[1] = 3;
  bytes_t kind256 = sparse;
  // The kind's bytes become 00 01 00 00, which is 256. A reader that looked at the low byte alone
  // would take it for kind 0, a data block.
  kind256[1] = 0;
  kind256[2] = 1;
  // An archived descriptor whose version text claims 4 GiB and holds one byte.
  bytes_t longVersion = {0x03, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
  put_u64(longVersion, 0);
  put_u32(longVersion, 0);
  put_u32(longVersion, 0);
  put_u32(longVersion, 0xFFFFFFFF);
  longVersion.push_back('a');
  // The two shortened records end inside different fields. Of 45 bytes, the key set id starts at
  // 29, so 44 bytes leave 15 of it. The digest starts at 13, so 20 bytes leave 7 of it.
  const case_t cases[] = {
      {notInitialised, "Cannot deserialize uninitialized restore descriptor"},
      {kind3, "Unexpected type of restore block descriptor '3'"},
      {kind256, "Unexpected type of restore block descriptor '256'"},
      {bytes_t(sparse.begin(), sparse.end() - 1),
       "Failed to retrieve value from the binary stream: received less bytes (15) than expected (16)."},
      {bytes_t(sparse.begin(), sparse.begin() + 20),
       "Failed to retrieve value from the binary stream: received less bytes (7) than expected (16)."},
      {longVersion,
       "Failed to retrieve string from the IO device: received less bytes (1) than expected (4294967295)."},
  };
  for (const case_t& c : cases) EXPECT_EQ(first_msg_of([&] { parsed(c.bytes); }), c.message);
}

TEST(BlockRestoreDescriptorTest, ReferenceCompressionKeepsTheLowByteOfItsField) {
  bytes_t bytes = {0x04};
  put_u64(bytes, 1);
  put_u32(bytes, 2);
  // Read low byte first, the field is 0x56341207, of which 0x07 is kept. The three upper bytes are
  // dropped without an error.
  append(bytes, {0x07, 0x12, 0x34, 0x56});
  put_u64(bytes, 3);
  put_u64(bytes, 4);
  io::binary_stream_tt stream = stgtest::stream_over(bytes);
  const SDataBlockRef ref = SDataBlockRef::Deserialize(stream);
  EXPECT_EQ(ref.compression, 7);
  EXPECT_FALSE(ref.IsLegacyFormat());
  EXPECT_TRUE(SDataBlockRef::InitPlain(9).IsLegacyFormat());

  // The uncompressed size has 32 bits, so 0x100000005 leaves 5 there, while the compressed and
  // allocated sizes keep the full value.
  const SDataBlockRef whole = SDataBlockRef::InitUncompressed(10, 0x100000005ULL);
  EXPECT_EQ(whole.uncompressedSize, 5u);
  EXPECT_EQ(whole.compressedSize, 0x100000005ULL);
  EXPECT_EQ(whole.allocatedSize, 0x100000005ULL);
  EXPECT_EQ(whole.compression, 0xFF);
}

TEST(BlockRestoreDescriptorTest, DigestMustBeSixteenBytes) {
  SBlockRestoreDescriptor descriptor;
  EXPECT_EQ(first_msg_of([&] { descriptor.InitSparse(4096, std::vector<char>(15)); }),
            "Failed to initialize the value of MD5 digest because source digest has invalid length: [15].");
  // The same descriptor is initialised again after the refused digest, so a failed InitSparse does
  // not make the object unusable.
  descriptor.InitSparse(4096, digest_of(0x10));
  const pool::pooled_buffer_t buffer = descriptor.GetDigestBuf();
  EXPECT_TRUE(buffer.EqualBytes(digest_of(0x10).data(), 16));
}

}  // namespace block_restore_descriptor_test
}  // namespace stglib::shared
