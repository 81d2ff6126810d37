// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "compression/zlib_compression_alg.h"
#include "io/block/compression_spec.h"
#include "tests/compression/codec_support.h"
#include "tests/support/fixture_oracle.h"

namespace zlib_codec_test {

using alglib::compress::CZlibCompressionAlg;
using test::bytes_t;
using test::first_line_of;

constexpr std::uint64_t kBlockSize = 1 << 20;

// The flag picks the flavour: a block made with high is labelled 3 in these tests, and one made
// without it 4.
bytes_t compress(const bytes_t& data, bool high = false) {
  CZlibCompressionAlg alg(kBlockSize, high);
  return test::bytes_of(*alg.CompressContent(*test::content_of(data)));
}

// Decodes with the other flavour even when the block was made with high, since reading does not
// depend on it. The block size can be set to try different starting rooms.
bytes_t decompress(const bytes_t& block, std::uint64_t blockSize = kBlockSize) {
  CZlibCompressionAlg alg(blockSize, false);
  return test::bytes_of(*alg.DecompressContent(*test::content_of(block)));
}

TEST(ZlibCodec, OutputDecodesWithTheReferenceLibraryAndBack) {
  const bytes_t data = test::compressible_bytes(700000);
  for (const bool high : {true, false}) {
    const bytes_t block = compress(data, high);
    testsupport::expect_fixture_writes("compression", "zlib_oracle.py", "decompress zlib",
                                       std::string(block.begin(), block.end()), std::string(data.begin(), data.end()));
  }
}

TEST(ZlibCodec, ReferenceStreamsDecode) {
  for (const std::string name : {"zlib_text", "zlib_noise"}) {
    const bytes_t data = test::reference_bytes(name + ".plain");
    // An empty plain text would leave little to compare, so the test stops here.
    ASSERT_FALSE(data.empty()) << name;
    EXPECT_EQ(decompress(test::reference_bytes(name + ".packed")), data) << name;
  }
}

TEST(ZlibCodec, EitherFlavourReadsBothTypes) {
  const bytes_t data = test::compressible_bytes(50000);
  for (const bool high : {true, false}) {
    CZlibCompressionAlg alg(kBlockSize, high);
    // All four pairings of codec and block type are tried. The 2 beneath is only a label and has
    // to remain, because decompressing takes off just the top code.
    for (const std::uint8_t type : {std::uint8_t{3}, std::uint8_t{4}}) {
      auto out = std::make_shared<io::block::buf_t>(0);
      alg.Decompress(test::buf_of(compress(data, type == 3), {2, type}), out);
      EXPECT_EQ(test::bytes_of(*out), data);
      EXPECT_EQ(out->GetHistory().GetCodes(), (std::vector<std::uint8_t>{2}));
    }
  }
}

TEST(ZlibCodec, CorruptStreamFailsWithDataError) {
  bytes_t block = compress(test::compressible_bytes(20000));
  // XOR with a value other than zero is certain to change the byte, which an assignment is not.
  // The middle of the block lies well past the header.
  block[block.size() / 2] ^= 0xFF;
  block[block.size() / 2 + 1] ^= 0x3C;
  EXPECT_EQ(first_line_of([&] { decompress(block); }), "Zlib decompression error: [-3].");
  // A valid zlib header with nothing after it: a stream that ends too early is reported with the
  // same code as a damaged one.
  const bytes_t header = {0x78, 0x9C};
  EXPECT_EQ(first_line_of([&] { decompress(header); }), "Zlib decompression error: [-3].");
  // Twice the size of the original data, so that a lack of room cannot be the reason for the
  // error.
  bytes_t plain(40000);
  CZlibCompressionAlg alg(kBlockSize, true);
  EXPECT_EQ(first_line_of([&] {
              alg.DecompressRaw({block.data(), block.size()}, {plain.data(), plain.size()});
            }),
            "Zlib decompression error: [-3].");
}

TEST(ZlibCodec, OutputGrowsByDoublingUpToTheBlockSize) {
  // 1 MiB of one byte shrinks to about 1 KiB: the buffer form starts at
  // twice the input and doubles its way up.
  const bytes_t data(kBlockSize, 'r');
  const bytes_t block = compress(data);
  // Makes sure that the first room, twice the input, is too small. Otherwise the test would pass
  // without any growth.
  ASSERT_LT(block.size() * 2, data.size());
  EXPECT_EQ(decompress(block), data);
  CZlibCompressionAlg alg(kBlockSize, false);
  auto out = std::make_shared<io::block::buf_t>(0);
  // The target comes in with 16 bytes, far below the result, and has to be enlarged by the codec.
  out->Resize(16);
  alg.Decompress(test::buf_of(block, {4}), out);
  EXPECT_EQ(test::bytes_of(*out), data);
}

// The block size is only where the output room starts: a valid block that
// decompresses to more (here four times more) is read whole in both forms.
TEST(ZlibCodec, ValidBlockLargerThanTheBlockSizeDecompresses) {
  const bytes_t data(4 * kBlockSize, 0);
  const bytes_t block = compress(data);
  EXPECT_EQ(decompress(block), data);
  // Starting from 4096 bytes the result is 1024 times as large as the block size.
  EXPECT_EQ(decompress(block, 4096), data);
  CZlibCompressionAlg alg(kBlockSize, false);
  auto out = std::make_shared<io::block::buf_t>(0);
  alg.Decompress(test::buf_of(block, {3}), out);
  EXPECT_EQ(test::bytes_of(*out), data);
  EXPECT_TRUE(out->GetHistory().GetCodes().empty());

  // The five extra bytes keep the size from being a multiple of the block size.
  const bytes_t text = test::compressible_bytes(3 * kBlockSize + 5);
  EXPECT_EQ(decompress(compress(text, true)), text);
}

// What bounds the room is deflate's greatest expansion of the input, with
// or without a block size.
TEST(ZlibCodec, OutputRoomIsBoundedByDeflatesGreatestExpansion) {
  for (const std::uint64_t blockSize : {std::uint64_t{0}, std::uint64_t{4096}, kBlockSize}) {
    CZlibCompressionAlg alg(blockSize, false);
    // The limit is 1032 times the input plus 64, so no input still gives 64 and 1000 bytes give
    // 1032064. In the last case the product no longer fits 64 bits, and the limit stays at the
    // largest value instead of wrapping to a small one.
    EXPECT_EQ(alg.GetDecompressionLimit(0), 64u) << blockSize;
    EXPECT_EQ(alg.GetDecompressionLimit(1000), 1000u * 1032 + 64) << blockSize;
    EXPECT_EQ(alg.GetDecompressionLimit(UINT64_MAX / 1000), UINT64_MAX) << blockSize;
  }
}

TEST(ZlibCodec, EmptyInputWithoutRoomFailsInsteadOfLooping) {
  // With no block size and no input the room starts at zero, and doubling zero never gets
  // anywhere. The call has to end with an error, in the content form and in the buffer form alike.
  CZlibCompressionAlg unsized(0, false);
  EXPECT_EQ(first_line_of([&] { unsized.DecompressContent(*test::content_of({})); }),
            "Zlib decompression error: [-3].");
  auto out = std::make_shared<io::block::buf_t>(0);
  out->Resize(0);
  EXPECT_EQ(first_line_of([&] { unsized.Decompress(test::buf_of({}, {4}), out); }), "Zlib decompression error: [-3].");
}

TEST(ZlibCodec, BufferFormRefusesOtherTypes) {
  CZlibCompressionAlg alg(kBlockSize, true);
  auto out = std::make_shared<io::block::buf_t>(0);
  EXPECT_EQ(first_line_of([&] {
              // The type in the message is read from the history: the code 2 is named RLE, and an
              // empty history counts as no compression.
              alg.Decompress(test::buf_of({1, 2}, {2}), out);
            }),
            "The specified buffer was not zlib-compressed. Buffer compression type: [RLE].");
  EXPECT_EQ(first_line_of([&] {
              alg.Decompress(test::buf_of({1, 2}), out);
            }),
            "The specified buffer was not zlib-compressed. Buffer compression type: [No compression].");
}

TEST(ZlibCodec, RawFormsFailWithoutRetry) {
  CZlibCompressionAlg alg(kBlockSize, true);
  const bytes_t data = test::random_bytes(1000);
  // Memory of the caller cannot be enlarged, so a lack of room is reported at once with -5, the
  // buffer error of zlib. Random bytes do not shrink, and 100 bytes cannot hold 1000 of them.
  bytes_t small(100);
  EXPECT_EQ(first_line_of([&] {
              alg.CompressRaw(data.data(), data.size(), {small.data(), small.size()});
            }),
            "Zlib compression error: [-5].");
  bytes_t room(2000);
  const std::uint64_t written = alg.CompressRaw(data.data(), data.size(), {room.data(), room.size()});
  // One byte too few fails, and the exact size below succeeds on the same codec, so the failed
  // call left nothing behind in it.
  bytes_t plain(999);
  EXPECT_EQ(first_line_of([&] {
              alg.DecompressRaw({room.data(), written}, {plain.data(), plain.size()});
            }),
            "Zlib decompression error: [-5].");
  plain.resize(1000);
  EXPECT_EQ(alg.DecompressRaw({room.data(), written}, {plain.data(), plain.size()}), 1000u);
  EXPECT_EQ(plain, data);
}

TEST(ZlibCodec, IncompressibleContentAlwaysFits) {
  const bytes_t noise = test::random_bytes(kBlockSize, 9);
  const bytes_t block = compress(noise, true);
  // Confirms that the noise really grew. The codec must therefore reserve more than the input
  // size, or the call above would have failed.
  EXPECT_GT(block.size(), noise.size());
  EXPECT_EQ(decompress(block), noise);
}

TEST(ZlibCodec, HasNoRecordedSize) {
  CZlibCompressionAlg alg(kBlockSize, true);
  // A zlib stream does not record its decompressed length, unlike the run-length block with its
  // length field, so there is nothing to read the size from.
  const bytes_t block = compress({1, 2, 3});
  EXPECT_EQ(first_line_of([&] { alg.GetDecompressedBufSize(block.data(), block.size()); }),
            "Method CZlibCompressionAlg::GetDecompressedBufSize is not implemented.");
  EXPECT_THROW(alg.GetDecompressedBufSize(block.data(), block.size()), exc::CNotImplExc);
  EXPECT_EQ(alg.GetMaxCompressedSize(1000), 1312u);
  EXPECT_EQ(alg.GetName(), "Zlib compressor.");
}

}  // namespace zlib_codec_test
