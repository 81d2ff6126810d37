// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>

#include "compression/lz4_compression_alg.h"
#include "core/util/crc.h"
#include "io/block/compression_spec.h"
#include "tests/compression/codec_support.h"
#include "tests/support/fixture_oracle.h"

namespace {

using alglib::compress::CLz4CompressionAlg;
using alglib::compress::SLz4BlockHeader;
using test::bytes_t;
using test::first_line_of;

// Header bytes written down from the layout: tag, CRC-32C, length, each u32
// little-endian.
bytes_t header_bytes(std::uint32_t tag, std::uint32_t crc, std::uint32_t length) {
  // Taking bytes by shifting gives the same result on a host of any byte order. The tag 0xF800000F
  // comes out as 0F 00 00 F8, the length 5000 (0x1388) as 88 13 00 00.
  bytes_t out;
  for (const std::uint32_t v : {tag, crc, length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

std::uint32_t crc_of(const bytes_t& data) { return util::crc32c_update(0, data.data(), data.size()); }

// Builds its own CLz4CompressionAlg on each call, so nothing carries over from one call to the
// next and tests can treat the result as a plain function of the data.
bytes_t compress(const bytes_t& data) {
  CLz4CompressionAlg alg(1 << 20);
  return test::bytes_of(*alg.CompressContent(*test::content_of(data)));
}

// Exceptions from DecompressContent pass straight through, which is why the failure tests wrap
// this call in first_line_of.
bytes_t decompress(const bytes_t& block) {
  CLz4CompressionAlg alg(1 << 20);
  return test::bytes_of(*alg.DecompressContent(*test::content_of(block)));
}

// A block with another tag (and optionally CRC) in an otherwise good block.
bytes_t with_header(bytes_t block, std::uint32_t tag, std::uint32_t crc, std::uint32_t length) {
  // The block is taken by value, so the caller's good block stays intact for further cases. It
  // must hold at least 12 bytes, because the copy overwrites in place and does not grow the
  // vector. The payload from offset 12 on is left as it was.
  const bytes_t header = header_bytes(tag, crc, length);
  std::copy(header.begin(), header.end(), block.begin());
  return block;
}

// Pads to eight lower-case digits, so 0xabcd becomes "0000abcd". Eight digits and the terminator
// fit well within the 16 chars.
std::string hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", v);
  return text;
}

TEST(Lz4Codec, BlockStartsWithTagCrcOfPlainDataAndLength) {
  const bytes_t data = test::compressible_bytes(5000);
  const bytes_t block = compress(data);
  // Has to stop the test when it fails, since the next check steps 12 bytes into the block.
  ASSERT_GT(block.size(), 12u);
  // The CRC is taken over the plain data, not over the packed payload, so a reader can check it
  // only after decompressing.
  EXPECT_EQ(bytes_t(block.begin(), block.begin() + 12), header_bytes(0xF800000F, crc_of(data), 5000));
  EXPECT_LT(block.size(), data.size());
}

// Empty input still yields a 13-byte block: a header with zero CRC and length, then one 0 byte,
// which in LZ4 is a token with no literals and no match.
TEST(Lz4Codec, EmptyInputIsHeaderAndOneByteBlock) {
  const bytes_t block = compress({});
  bytes_t expected = header_bytes(0xF800000F, 0, 0);
  expected.push_back(0);
  EXPECT_EQ(block, expected);
  EXPECT_TRUE(decompress(block).empty());
}

TEST(Lz4Codec, PayloadDecodesWithTheReferenceLibrary) {
  // Three kinds of content: compressible, random bytes that LZ4 can hardly shrink, and one long
  // run. Unpacking with the script instead of decompress catches a mistake made alike in our
  // packing and unpacking, which a round trip would let through.
  for (const bytes_t& data : {test::compressible_bytes(1 << 20), test::random_bytes(70000), bytes_t(300000, 'z')}) {
    const bytes_t block = compress(data);
    testsupport::expect_fixture_writes("compression", "lz4_oracle.py", "unpack", std::string(block.begin(), block.end()),
                                       std::string(data.begin(), data.end()));
  }
}

// The reference's own block goes into ours.
TEST(Lz4Codec, ReferenceBlockDecodesInEveryForm) {
  const bytes_t data = test::reference_bytes("lz4_text.plain");
  const bytes_t block = test::reference_bytes("lz4_text.packed");
  // These three checks pin the fixture itself, so that a changed file is told apart from a
  // decoding failure below.
  ASSERT_EQ(data.size(), 200000u);
  ASSERT_GE(block.size(), 12u);
  ASSERT_EQ(bytes_t(block.begin(), block.begin() + 12), header_bytes(0xF800000F, crc_of(data), 200000));

  EXPECT_EQ(decompress(block), data);

  CLz4CompressionAlg alg(0);
  // The target starts at size 0 and has to end up holding the 200000 bytes, so Decompress sizes it
  // from the block.
  auto out = std::make_shared<io::block::buf_t>(0);
  // The history code is needed: Decompress refuses a buffer that is not marked as LZ4, as
  // BufferFormsKeepTheTransformHistory shows. Decoding takes the code off again, hence the empty
  // history below.
  alg.Decompress(test::buf_of(block, {io::block::kCompressionLz4}), out);
  EXPECT_EQ(test::bytes_of(*out), data);
  EXPECT_EQ(out->GetHistory().GetSize(), 0u);

  // The raw form writes into memory the caller has sized beforehand, and returns the number of
  // bytes produced.
  bytes_t raw(data.size());
  EXPECT_EQ(alg.DecompressRaw({block.data(), block.size()}, {raw.data(), raw.size()}), data.size());
  EXPECT_EQ(raw, data);
  EXPECT_EQ(alg.GetDecompressedBufSize(block.data(), block.size()), data.size());
}

TEST(Lz4Codec, FlippedCrcBitFailsNamingBothCrcs) {
  const bytes_t data = test::compressible_bytes(4096);
  const std::uint32_t crc = crc_of(data);
  // Flips bit 16 alone. Payload, tag and length stay good, so the CRC comparison is the one check
  // that can fail.
  const std::uint32_t wrong = crc ^ 0x00010000;
  const bytes_t block = with_header(compress(data), 0xF800000F, wrong, 4096);
  char current[16];
  std::snprintf(current, sizeof(current), "%x", crc);
  // Here the current CRC is printed without padding and the message ends in a full stop.
  EXPECT_EQ(first_line_of([&] { decompress(block); }), "Failed to decompress LZ4 block: Bad crc (original crc: " +
                                                           hex8(wrong) + ", current crc: " + current + ").");
  CLz4CompressionAlg alg(0);
  bytes_t raw(4096);
  // The raw form words it differently: both CRCs are padded to eight digits and there is no full
  // stop. Code that matches on these texts has to allow for both.
  EXPECT_EQ(
      first_line_of([&] {
        alg.DecompressRaw({block.data(), block.size()}, {raw.data(), raw.size()});
      }),
      "Failed to decompress LZ4 block: Bad crc (original crc: " + hex8(wrong) + ", current crc: " + hex8(crc) + ")");
}

TEST(Lz4Codec, CrcMessagePadsTheStoredValueOnly) {
  const bytes_t data = test::bytes_of("padding");
  const std::uint32_t crc = crc_of(data);
  // The stored value has four leading zeros, which makes the padding visible. The length 7 is that
  // of "padding", so the header is otherwise right.
  const bytes_t block = with_header(compress(data), 0xF800000F, 0x0000abcd, 7);
  char current[16];
  std::snprintf(current, sizeof(current), "%x", crc);
  EXPECT_EQ(
      first_line_of([&] { decompress(block); }),
      std::string("Failed to decompress LZ4 block: Bad crc (original crc: 0000abcd, current crc: ") + current + ").");
}

TEST(Lz4Codec, TagFlagsDecideTheCrcCheck) {
  const bytes_t data = test::compressible_bytes(3000);
  const bytes_t good = compress(data);
  // Bit 27 clear: the CRC field is not read.
  EXPECT_EQ(decompress(with_header(good, 0xF000000F, 0xDEADBEEF, 3000)), data);
  // Bits 24 to 26 are ignored.
  EXPECT_EQ(decompress(with_header(good, 0xFF00000F, crc_of(data), 3000)), data);
  // 0xF7 is 1111 0111: bit 27 is clear while bits 24 to 26 are set, so the wrong CRC of 0 goes
  // unnoticed. In 0xFF above bit 27 is set, and there the CRC has to be right.
  EXPECT_EQ(decompress(with_header(good, 0xF700000F, 0, 3000)), data);
}

TEST(Lz4Codec, InvalidTagsAreRefusedInEveryForm) {
  const bytes_t good = compress(test::compressible_bytes(3000));
  CLz4CompressionAlg alg(0);
  // Compared with 0xF800000F, the first four tags differ in one bit each: bit 4 set, bit 31
  // cleared, bit 28 cleared, bit 16 set. The last has no bits at all.
  for (const std::uint32_t tag : {0xF800001Fu, 0x7800000Fu, 0xE800000Fu, 0xF801000Fu, 0u}) {
    SCOPED_TRACE(tag);
    // The stored CRC of 0 is wrong too, yet the header error is expected, so the tag is judged
    // before the CRC.
    const bytes_t block = with_header(good, tag, 0, 3000);
    EXPECT_EQ(first_line_of([&] { decompress(block); }), "Failed to decompress LZ4 block: incorrect block header.");
    // 7 is the code that Compress adds to the history. Without it the call would stop at the
    // buffer's type and not reach the tag.
    EXPECT_EQ(first_line_of([&] { alg.Decompress(test::buf_of(block, {7}), std::make_shared<io::block::buf_t>(0)); }),
              "Failed to decompress LZ4 block: incorrect block header.");
    bytes_t raw(3000);
    // Only the raw form names the offending tag in its message.
    EXPECT_EQ(first_line_of([&] {
                alg.DecompressRaw({block.data(), block.size()}, {raw.data(), raw.size()});
              }),
              "Failed to decompress LZ4 block: incorrect block header [" + hex8(tag) + "]");
    EXPECT_EQ(first_line_of([&] { alg.GetDecompressedBufSize(block.data(), block.size()); }),
              "Failed to get LZ4 block size. Incorrect block header");
  }
}

TEST(Lz4Codec, LengthFieldThePayloadDoesNotProduceFails) {
  const bytes_t data = test::compressible_bytes(3000);
  // Tag and CRC are right and only the length is one too many. The decoder succeeds with 3000
  // bytes, and comparing that with the 3001 claimed is what fails.
  const bytes_t block = with_header(compress(data), 0xF800000F, crc_of(data), 3001);
  EXPECT_EQ(first_line_of([&] { decompress(block); }),
            "Failed to decompress LZ4 block: Incorrect decompression result or length (result: '3000', expected "
            "length: '3001').");
  const bytes_t shorter = with_header(compress(data), 0xF800000F, crc_of(data), 2999);
  // With room for 2999 bytes the decoder runs out of space and returns a negative number. Its
  // exact value is left open: rfind with position 0 tests only how the message starts.
  EXPECT_EQ(first_line_of([&] {
              decompress(shorter);
            }).rfind("Failed to decompress LZ4 block: Incorrect decompression result or length (result: '-", 0),
            0u);
}

TEST(Lz4Codec, LengthBeyondWhatThePayloadCanHoldIsRefusedBeforeAllocating) {
  // 20 payload bytes can never yield 4 GiB - 1: the length is refused
  // instead of sizing a buffer by it.
  bytes_t block = header_bytes(0xF800000F, 0, 0xFFFFFFFF);
  // Growing from 12 to 32 bytes keeps the header and adds the 20 payload bytes named in the
  // message. LZ4 expands at most about 255 times, so they could give some 5100 bytes.
  block.resize(32, 0x11);
  EXPECT_EQ(first_line_of([&] { decompress(block); }),
            "Failed to decompress LZ4 block: the length field [4294967295] exceeds what [20] payload bytes can hold.");
  CLz4CompressionAlg alg(0);
  EXPECT_EQ(first_line_of([&] { alg.Decompress(test::buf_of(block, {7}), std::make_shared<io::block::buf_t>(0)); }),
            "Failed to decompress LZ4 block: the length field [4294967295] exceeds what [20] payload bytes can hold.");
  // The size query applies the same limit, so callers that allocate by its answer are covered as
  // well.
  EXPECT_EQ(first_line_of([&] { alg.GetDecompressedBufSize(block.data(), block.size()); }),
            "Failed to decompress LZ4 block: the length field [4294967295] exceeds what [20] payload bytes can hold.");
}

TEST(Lz4Codec, DamagedPayloadFailsCleanly) {
  const bytes_t data = test::compressible_bytes(100000);
  const bytes_t block = compress(data);
  // Cuts after the first payload byte, in the middle, and just before the last byte. The message
  // depends on where decoding stops, so the checks ask only that something is thrown.
  for (const std::size_t cut : {std::size_t{13}, block.size() / 2, block.size() - 1}) {
    const bytes_t truncated(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(first_line_of([&] { decompress(truncated); }), "<no exception>") << cut;
  }
  bytes_t garbage = block;
  // Starts at 12 to keep the header valid, so the damage has to be found in the payload. XOR with
  // a non-zero value changes every byte it touches.
  for (std::size_t i = 12; i < garbage.size(); i += 97) garbage[i] ^= 0x5A;
  EXPECT_NE(first_line_of([&] { decompress(garbage); }), "<no exception>");
}

TEST(Lz4Codec, ShortBlocksFailAsAStepPastTheSpan) {
  // One byte short of the header. The bounds error shows that the length is checked before the tag
  // is looked at.
  const bytes_t eleven(11, 0x0F);
  CLz4CompressionAlg alg(0);
  EXPECT_EQ(first_line_of([&] { alg.GetDecompressedBufSize(eleven.data(), eleven.size()); }),
            "Out of bounds. Span size: [11], Seek: [12]");
  EXPECT_EQ(first_line_of([&] { decompress(eleven); }), "Out of bounds. Span size: [11], Seek: [12]");
  bytes_t raw(10);
  EXPECT_EQ(first_line_of([&] {
              alg.DecompressRaw({eleven.data(), eleven.size()}, {raw.data(), raw.size()});
            }),
            "Out of bounds. Span size: [11], Seek: [12]");
}

TEST(Lz4Codec, RawFormsCheckTheirSpans) {
  CLz4CompressionAlg alg(0);
  const bytes_t data = test::compressible_bytes(1000);
  const bytes_t block = compress(data);
  bytes_t small(999);
  EXPECT_EQ(first_line_of([&] {
              alg.DecompressRaw({block.data(), block.size()}, {small.data(), small.size()});
            }),
            "Failed to decompress LZ4 block: buffer is too small. Buffer length: 999, Expected length: 1000");
  // The 12-byte header fits exactly and leaves a span of 0 for the payload, hence the failed step
  // of 1. With 11 bytes, further down, the header itself does not fit.
  bytes_t room(12);
  EXPECT_EQ(first_line_of([&] {
              alg.CompressRaw(data.data(), data.size(), {room.data(), room.size()});
            }),
            "Out of bounds. Span size: [0], Seek: [1]");
  bytes_t tiny(11);
  EXPECT_EQ(first_line_of([&] {
              alg.CompressRaw(data.data(), data.size(), {tiny.data(), tiny.size()});
            }),
            "Out of bounds. Span size: [11], Seek: [12]");
  bytes_t enough(alg.GetMaxCompressedSize(data.size()));
  // The target is large enough here; it is the empty source that is refused. CompressContent
  // differs, as it turns empty input into a 13-byte block.
  EXPECT_EQ(first_line_of([&] {
              alg.CompressRaw(data.data(), 0, {enough.data(), enough.size()});
            }),
            "Out of bounds. Span size: [0], Seek: [1]");
  const std::uint64_t written = alg.CompressRaw(data.data(), data.size(), {enough.data(), enough.size()});
  EXPECT_EQ(bytes_t(enough.begin(), enough.begin() + static_cast<std::ptrdiff_t>(written)), block);
  // After the header 8 bytes remain, too few for this payload. LZ4 reports output that does not
  // fit by returning 0, the code shown in the message.
  bytes_t cramped(20);
  EXPECT_EQ(first_line_of([&] {
              alg.CompressRaw(data.data(), data.size(), {cramped.data(), cramped.size()});
            }).rfind("Lz4 compression has failed, error code '0'", 0),
            0u);
}

TEST(Lz4Codec, BufferFormsKeepTheTransformHistory) {
  CLz4CompressionAlg alg(0);
  const bytes_t data = test::compressible_bytes(5000);
  // The input already carries one code, 2, to show that Compress appends its 7 behind it and
  // Decompress removes only that last one.
  auto input = test::buf_of(data, {io::block::kCompressionRle});
  auto packed = std::make_shared<io::block::buf_t>(0);
  alg.Compress(input, packed);
  EXPECT_EQ(packed->GetHistory().GetCodes(), (std::vector<std::uint8_t>{2, 7}));
  EXPECT_EQ(test::bytes_of(*packed), compress(data));
  auto unpacked = std::make_shared<io::block::buf_t>(0);
  alg.Decompress(packed, unpacked);
  EXPECT_EQ(unpacked->GetHistory().GetCodes(), (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(test::bytes_of(*unpacked), data);

  EXPECT_EQ(first_line_of([&] { alg.Decompress(test::buf_of(data), unpacked); }),
            "The specified buffer is not lz4-compressed. Buffer compression type: [No compression].");
  EXPECT_EQ(first_line_of([&] { alg.Decompress(test::buf_of(data, {3}), unpacked); }),
            "The specified buffer is not lz4-compressed. Buffer compression type: [Zlib (high compression)].");
}

TEST(Lz4Codec, ContentFormsWriteIntoALargeEnoughTarget) {
  CLz4CompressionAlg alg(0);
  const bytes_t data = test::compressible_bytes(1 << 20);
  auto block = test::content_of(compress(data));
  io::block::content_ref_t target = io::block::AllocContentBuf(1 << 20);
  // Taken before the reference is moved away, so that the result can be compared with the buffer
  // handed in.
  const io::block::CContentBuf* reused = target.GetPtr();
  io::block::content_ref_t result = alg.DecompressContentTo(*block, std::move(target));
  EXPECT_EQ(result.GetPtr(), reused);
  EXPECT_EQ(test::bytes_of(*result), data);
  // The input itself is never the output.
  io::block::content_ref_t self = block;
  // self refers to the same buffer as block. Decoding into it would overwrite the input while it
  // is being read, so a different buffer has to come back.
  io::block::content_ref_t fresh = alg.DecompressContentTo(*block, std::move(self));
  EXPECT_NE(fresh.GetPtr(), block.GetPtr());
  EXPECT_EQ(test::bytes_of(*fresh), data);
}

TEST(Lz4Codec, MaxCompressedSizeIsTenPercentAndTwenty) {
  CLz4CompressionAlg alg(0);
  EXPECT_EQ(alg.GetMaxCompressedSize(0), 20u);
  // 10 + 1 + 20. The tenth is rounded down: for 1048576 it is 104857, which with the 20 gives
  // 1153453.
  EXPECT_EQ(alg.GetMaxCompressedSize(10), 31u);
  EXPECT_EQ(alg.GetMaxCompressedSize(1 << 20), 1153453u);
  EXPECT_EQ(alg.GetName(), "Lz4 compressor");
}

}  // namespace
