// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>

#include "compression/buf_compress_transformator.h"
#include "compression/compressor.h"
#include "compression/lz4_compression_alg.h"
#include "compression/rle_compression_alg.h"
#include "compression/safe_compressor.h"
#include "compression/zlib_compression_alg.h"
#include "io/block/compression_spec.h"
#include "tests/compression/codec_support.h"
#include "tests/logging/log_lines.h"

namespace compressor_test {

using alglib::compress::CCompressorImpl;
using alglib::compress::CSafeCompressorImpl;
using io::block::content_ref_t;
using test::bytes_t;
using test::first_line_of;

// Checks how compressors convert blocks between codec types, and how the safe variant replaces a
// block it can't decode with zeros. Expected blocks come from encoded(), which calls the codec
// classes directly and so doesn't depend on the compressor's own lookup. Types 2, 3, 4 and 7 have
// codecs and 255 stands for plain data. Failures are compared by the first line of the exception
// text, which also shows which step failed first.
constexpr std::uint64_t kBlockSize = 1 << 20;

// The block a codec of the type writes for the data.
bytes_t encoded(std::uint8_t type, const bytes_t& data) {
  // Types 3 and 4 share the zlib codec and differ in the flag, true for the high compression of
  // type 3. Any type without a case returns the data unchanged, so 255 yields the plain block.
  switch (type) {
    case 2:
      return test::bytes_of(*alglib::compress::CRleCompressionAlg().CompressContent(*test::content_of(data)));
    case 3:
    case 4:
      return test::bytes_of(
          *alglib::compress::CZlibCompressionAlg(kBlockSize, type == 3).CompressContent(*test::content_of(data)));
    case 7:
      return test::bytes_of(*alglib::compress::CLz4CompressionAlg(kBlockSize).CompressContent(*test::content_of(data)));
    default:
      return data;
  }
}

// The target type comes first, the source type second. Each call builds its own compressor, so no
// state carries over between conversions.
bytes_t convert(std::uint8_t target, std::uint8_t source, const bytes_t& content) {
  CCompressorImpl compressor(target, kBlockSize);
  return test::bytes_of(*compressor.Convert(source, *test::content_of(content)));
}

const std::uint8_t kTypes[] = {2, 3, 4, 7, 255};

TEST(Compressor, ConvertsBetweenEveryPairOfTypes) {
  const bytes_t data = test::compressible_bytes(300000);
  for (const std::uint8_t source : kTypes) {
    for (const std::uint8_t target : kTypes) {
      SCOPED_TRACE(testing::Message() << int(source) << " -> " << int(target));
      // Comparing encoded bytes, not just decoded data, works because a codec writes the same
      // block for the same input. The 25 pairs include each type to itself.
      const bytes_t result = convert(target, source, encoded(source, data));
      EXPECT_EQ(result, encoded(target, data));
    }
  }
}

TEST(Compressor, TypesWithoutACodecFailNamingTheSignedByte) {
  const bytes_t data = test::bytes_of("some data");
  EXPECT_EQ(first_line_of([&] { convert(5, 255, data); }),
            "There is no compression algorithm of the specified type: [5]");
  // The message prints the type as a signed byte: 200 - 256 = -56.
  EXPECT_EQ(first_line_of([&] { convert(255, 200, data); }),
            "There is no compression algorithm of the specified type: [-56]");
  // Same type: copied, whatever it is.
  EXPECT_EQ(convert(5, 5, data), data);
  // The source is decompressed before the target's codec is looked up.
  bytes_t corrupt = encoded(7, data);
  // Zeroing the first byte makes the LZ4 header check fail. Type 5 has no codec either, so the
  // error that surfaces tells which step ran first.
  corrupt[0] = 0;
  EXPECT_EQ(first_line_of([&] { convert(5, 7, corrupt); }), "Failed to decompress LZ4 block: incorrect block header.");
  EXPECT_EQ(first_line_of([&] { convert(5, 7, encoded(7, data)); }),
            "There is no compression algorithm of the specified type: [5]");
}

// The compressor's lookup and the codec factory share one mapping: for every
// byte both find a codec that writes the same block, or both refuse it.
TEST(Compressor, CodecLookupAndCodecFactoryAgreeOnEveryByte) {
  const CCompressorImpl compressor(255, kBlockSize);
  const auto content = test::content_of(test::compressible_bytes(5000));
  int withCodec = 0;
  for (int type = 0; type < 256; ++type) {
    SCOPED_TRACE(type);
    const auto byte = static_cast<std::uint8_t>(type);
    const std::string signedByte = std::to_string(static_cast<std::int8_t>(byte));
    std::shared_ptr<alglib::compress::ICompressionAlg> made;
    // If the factory throws, the assignment never happens and made stays null, which is what the
    // branch below tests.
    const std::string refused = first_line_of([&] { made = alglib::compress::CreateCompressionAlg(byte, kBlockSize); });
    if (!made) {
      EXPECT_EQ(refused, "Unknown compression type: [" + signedByte + "].");
      EXPECT_EQ(first_line_of([&] { compressor.GetAlg(byte); }),
                "There is no compression algorithm of the specified type: [" + signedByte + "]");
      continue;
    }
    ++withCodec;
    const alglib::compress::ICompressionAlg& found = compressor.GetAlg(byte);
    EXPECT_EQ(found.GetName(), made->GetName());
    EXPECT_EQ(test::bytes_of(*found.CompressContent(*content)), test::bytes_of(*made->CompressContent(*content)));
    // encoded() is a third opinion: a codec that both lookups found under the wrong number would
    // agree with itself but not with this.
    EXPECT_EQ(test::bytes_of(*found.CompressContent(*content)), encoded(byte, test::bytes_of(*content)));
  }
  // The four are 2, 3, 4 and 7. Without this count the loop would also pass if both sides refused
  // all 256 bytes.
  EXPECT_EQ(withCodec, 4);
}

TEST(Compressor, CorruptSourceFailsBeforeAnythingIsCompressed) {
  bytes_t block = encoded(7, test::compressible_bytes(5000));
  // A flipped bit at this offset gets past the header check and is caught by the checksum. The
  // rfind from position 0 is a starts-with test, as the message goes on after the prefix.
  block[5] ^= 1;
  EXPECT_EQ(first_line_of([&] { convert(2, 7, block); }).rfind("Failed to decompress LZ4 block: Bad crc", 0), 0u);
}

TEST(Compressor, IncompressibleDataGrowsWithoutComplaint) {
  const bytes_t noise = test::random_bytes(10000);
  // Convert hands back the longer block and doesn't fall back to plain; that choice belongs to
  // ConvertPlainForStore.
  EXPECT_GT(convert(2, 255, noise).size(), noise.size());
}

TEST(Compressor, ForStoreARunLengthTargetKeepsPlainWhatItWouldNotShrink) {
  // One stretch of 766 saves 756 (three runs of 255 and a single byte), 752 pairs cost one byte
  // each: the encoding is exactly as long as the data, though the probe lets it through.
  bytes_t even;
  // Values run from 1 to 100 and neighbouring pairs differ, so pairs never merge into longer runs.
  // The final stretch of 'x' (120) lies outside that range and can't join the last pair. In all
  // this makes 752 * 2 + 766 = 2270 bytes.
  for (int i = 0; i < 752; ++i) even.insert(even.end(), 2, static_cast<std::uint8_t>(i % 100 + 1));
  even.insert(even.end(), 766, 'x');
  ASSERT_EQ(encoded(2, even).size(), even.size());
  ASSERT_TRUE(alglib::compress::CRleCompressionAlg::MayShrink(even.data(), even.size()));
  struct store_case_t {
    const char* name;
    std::uint8_t target;
    bytes_t data;
    bool plain;
  };
  // Here plain means that an empty reference is expected. Random data is refused for the
  // run-length target but still encoded for LZ4 and zlib, and empty input is encoded even for
  // run-length.
  const store_case_t cases[] = {
      {"random, run-length", 2, test::random_bytes(10000), true},
      {"no shorter, run-length", 2, even, true},
      {"runs, run-length", 2, bytes_t(10000, 0), false},
      {"empty, run-length", 2, {}, false},
      {"random, LZ4", 7, test::random_bytes(10000), false},
      {"random, zlib", 3, test::random_bytes(10000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CCompressorImpl compressor(c.target, kBlockSize);
    // An empty reference is the answer "keep the plain block", so it must be tested before the
    // result is dereferenced.
    const content_ref_t stored = compressor.ConvertPlainForStore(*test::content_of(c.data));
    EXPECT_EQ(stored.IsEmpty(), c.plain);
    if (!stored.IsEmpty()) {
      EXPECT_EQ(test::bytes_of(*stored), encoded(c.target, c.data));
    }
  }
}

TEST(Compressor, SteadyStreamReusesTheCallersBuffer) {
  CCompressorImpl compressor(255, kBlockSize);
  const bytes_t data = test::compressible_bytes(kBlockSize);
  content_ref_t block = test::content_of(encoded(7, data));
  content_ref_t target = compressor.Convert(7, *block);
  for (int i = 0; i < 3; ++i) {
    // The address is taken before the move, since target gives up its buffer in the call. Equal
    // addresses afterwards show that the block was decoded into the same buffer.
    const io::block::CContentBuf* previous = target.GetPtr();
    target = compressor.ConvertTo(7, *block, std::move(target));
    EXPECT_EQ(target.GetPtr(), previous);
    EXPECT_EQ(test::bytes_of(*target), data);
  }
}

// Counts the failures it is told of.
class counting_sink_t : public alglib::compress::ISafeDecompressionStatsSink {
 public:
  void OnDecompressionError() override { ++count; }
  std::atomic<int> count{0};
};

// Leaves pooled storage dirty, as another block would.
void dirty_the_pool(std::uint64_t size) {
  // Each reference goes out of scope at the end of its pass, giving its buffer back with 0xAB in
  // it. Zeros found later in such storage must have been written on purpose.
  for (int i = 0; i < 4; ++i) {
    content_ref_t dirty = io::block::AllocContentBuf(size);
    std::memset(dirty->GetData(), 0xAB, size);
  }
}

TEST(SafeCompressor, CorruptBlockBecomesAZeroFilledSubstituteAndIsCounted) {
  auto sink = std::make_shared<counting_sink_t>();
  CSafeCompressorImpl compressor(255, kBlockSize, sink);
  bytes_t block = encoded(7, test::compressible_bytes(60000));
  block[3] = 0;  // tag
  // The size matches the substitute's, so a buffer taken from the pool for it may be one of the
  // dirty ones.
  dirty_the_pool(block.size());
  // Capture has to start before the conversion, which writes the lines checked below.
  log_capture_t log;
  content_ref_t result = compressor.Convert(7, *test::content_of(block));
  // The substitute is as long as the corrupt block itself, not the 60000 bytes that were
  // compressed into it.
  EXPECT_EQ(test::bytes_of(*result), bytes_t(block.size(), 0));
  EXPECT_EQ(sink->count, 1);
  EXPECT_EQ(compressor.GetDecompressionErrorCount(), 1u);
  const auto lines = test::log_lines(log);
  // This must be an ASSERT, because the next checks index the first two lines.
  ASSERT_GE(lines.size(), 2u) << log.text();
  EXPECT_EQ(lines[0], "alg| WARN|Content block decompression error.") << log.text();
  EXPECT_EQ(lines[1], "alg| >>  |Failed to decompress LZ4 block: incorrect block header.") << log.text();
}

TEST(SafeCompressor, TypeWithoutACodecIsCountedLikeACorruptBlock) {
  auto sink = std::make_shared<counting_sink_t>();
  CSafeCompressorImpl compressor(255, kBlockSize, sink);
  const bytes_t content = test::bytes_of("nine is no type");
  EXPECT_EQ(test::bytes_of(*compressor.Convert(9, *test::content_of(content))), bytes_t(content.size(), 0));
  EXPECT_EQ(sink->count, 1);
}

TEST(SafeCompressor, WorksWithoutASinkAndCountsItself) {
  CSafeCompressorImpl compressor(255, kBlockSize, nullptr);
  bytes_t block = encoded(3, test::compressible_bytes(1000));
  // Damage in the middle of the zlib block is found while decoding. The result again has the
  // length of the compressed block, and the compressor's own counter works without a sink.
  block[block.size() / 2] ^= 0xFF;
  block[block.size() / 2 + 1] ^= 0xFF;
  EXPECT_EQ(compressor.Convert(3, *test::content_of(block))->GetSize(), block.size());
  EXPECT_EQ(compressor.GetDecompressionErrorCount(), 1u);
}

TEST(SafeCompressor, ConversionsWithoutDecompressionPassUnchanged) {
  auto sink = std::make_shared<counting_sink_t>();
  const bytes_t data = test::compressible_bytes(20000);
  CSafeCompressorImpl plain(255, kBlockSize, sink);
  EXPECT_EQ(test::bytes_of(*plain.Convert(255, *test::content_of(data))), data);
  CSafeCompressorImpl low(4, kBlockSize, sink);
  // Same type in and out returns the block as it is. The next conversion does decompress, but from
  // a good LZ4 block, so the error count stays at zero.
  EXPECT_EQ(test::bytes_of(*low.Convert(4, *test::content_of(encoded(4, data)))), encoded(4, data));
  EXPECT_EQ(test::bytes_of(*low.Convert(7, *test::content_of(encoded(7, data)))), encoded(4, data));
  EXPECT_EQ(sink->count, 0);
  // Only failures on the source side are replaced by zeros. A target without a codec still throws,
  // even from the safe compressor.
  CSafeCompressorImpl unknown(5, kBlockSize, sink);
  EXPECT_EQ(first_line_of([&] { unknown.Convert(255, *test::content_of(data)); }),
            "There is no compression algorithm of the specified type: [5]");
}

TEST(SafeCompressor, RecompressesTheSubstitute) {
  auto sink = std::make_shared<counting_sink_t>();
  CSafeCompressorImpl compressor(7, kBlockSize, sink);
  bytes_t block = encoded(3, test::compressible_bytes(1000));
  block[0] = 0;
  dirty_the_pool(block.size());
  // The zeros go through the target codec like any decoded data, so the caller gets a valid LZ4
  // block that decodes to block.size() zero bytes.
  EXPECT_EQ(test::bytes_of(*compressor.Convert(3, *test::content_of(block))), encoded(7, bytes_t(block.size(), 0)));
  EXPECT_EQ(sink->count, 1);
}

TEST(SafeCompressor, SimpleDecompressorTakesTheSingleEntry) {
  io::block::buf_transforms_history_t history;
  // An empty history means plain data and gives 255; one entry gives that entry's type. With two
  // or more a single decompressor can't undo the chain, so creation fails and the message lists
  // the types in the order they were pushed.
  EXPECT_EQ(CSafeCompressorImpl::CreateSimpleDecompressor(history, kBlockSize)->GetCompressionType(), 255);
  history.Push(7);
  EXPECT_EQ(CSafeCompressorImpl::CreateSimpleDecompressor(history, kBlockSize)->GetCompressionType(), 7);
  io::block::buf_transforms_history_t two;
  two.Push(2);
  two.Push(3);
  EXPECT_EQ(first_line_of([&] { CSafeCompressorImpl::CreateSimpleDecompressor(two, kBlockSize); }),
            "Compression history contains [2] elements. Failed to create simple decompressor. Specification: "
            "[RLE;Zlib (high compression)].");
}

}  // namespace compressor_test
