// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "compression/rle_compression_alg.h"
#include "io/block/compression_spec.h"
#include "tests/compression/codec_support.h"

namespace rle_codec_test {

using alglib::compress::CRleCompressionAlg;
using test::bytes_t;
using test::first_line_of;

// Spells the number in four bytes, least significant first, whatever the byte order of the host:
// 256 becomes 0, 1, 0, 0. Each cast keeps the low eight bits of the shifted value.
bytes_t length_field(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// Writes the expected block by hand, without the codec: four length bytes, then the payload as
// given. The length is not compared with the payload, so the error tests can declare a size that
// the payload does not decode to.
bytes_t block_of(std::uint32_t length, const bytes_t& payload) {
  bytes_t out(4 + payload.size());
  const bytes_t field = length_field(length);
  std::copy(field.begin(), field.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// Goes through the content form with a fresh codec for each call. The other forms are compared
// with the block this one returns.
bytes_t compress(const bytes_t& data) {
  CRleCompressionAlg alg;
  return test::bytes_of(*alg.CompressContent(*test::content_of(data)));
}

// Errors of the codec pass straight through, which is why the error tests can wrap this call in
// first_line_of.
bytes_t decompress(const bytes_t& block) {
  CRleCompressionAlg alg;
  return test::bytes_of(*alg.DecompressContent(*test::content_of(block)));
}

struct encode_case_t {
  const char* name;
  bytes_t input;
  bytes_t block;
};

TEST(RleCodec, EncodesToTheWrittenDownBlocks) {
  // The payload rule behind these blocks: a lone byte stands for itself, and two equal bytes are
  // followed by one byte holding the length of the whole run, the pair included. That length has
  // to fit a byte, so runs are cut at 255. 256 equal bytes leave a lone byte after the cut, while
  // 257 leave a pair that needs a length byte of its own.
  const encode_case_t cases[] = {
      {"empty", {}, block_of(0, {})},
      {"single byte", {'q'}, block_of(1, {'q'})},
      {"pair and single", {'a', 'a', 'b'}, block_of(3, {'a', 'a', 2, 'b'})},
      {"255 equal", bytes_t(255, 'x'), block_of(255, {'x', 'x', 255})},
      {"256 equal", bytes_t(256, 'x'), block_of(256, {'x', 'x', 255, 'x'})},
      {"257 equal", bytes_t(257, 'x'), block_of(257, {'x', 'x', 255, 'x', 'x', 2})},
      {"no repeats", {1, 2, 3, 1}, block_of(4, {1, 2, 3, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compress(c.input), c.block);
    EXPECT_EQ(decompress(c.block), c.input);
  }
  // Four length bytes plus x, x, 255 and a lone x make 8. One more x turns the lone byte into a
  // second run of three bytes, hence 10. A single byte takes 4 + 1.
  EXPECT_EQ(compress(bytes_t(256, 'x')).size(), 8u);
  EXPECT_EQ(compress(bytes_t(257, 'x')).size(), 10u);
  EXPECT_EQ(compress({'q'}).size(), 5u);
}

TEST(RleCodec, AllFormsAgreeOnMixedData) {
  bytes_t data = test::random_bytes(5000);
  // Runs of 300 start at 100, 800 and so on up to 3600. They are longer than 255, so the data
  // holds cut runs as well as noise. The last one ends at 3900, inside the 5000 bytes.
  for (std::size_t i = 100; i < 4000; i += 700) std::fill(data.begin() + i, data.begin() + i + 300, data[i]);
  const bytes_t block = compress(data);
  CRleCompressionAlg alg;
  auto packed = std::make_shared<io::block::buf_t>(0);
  alg.Compress(test::buf_of(data), packed);
  EXPECT_EQ(test::bytes_of(*packed), block);
  // The raw form writes into memory of the caller, so the room is taken from the worst-case bound.
  // The returned size tells how much of it was used, and the comparison below leaves out the
  // unused rest.
  bytes_t raw(alg.GetMaxCompressedSize(data.size()));
  EXPECT_EQ(alg.CompressRaw(data.data(), data.size(), {raw.data(), raw.size()}), block.size());
  EXPECT_EQ(bytes_t(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(block.size())), block);

  EXPECT_EQ(decompress(block), data);
  bytes_t plain(data.size());
  // The target here is exactly as large as the result, with no spare byte.
  EXPECT_EQ(alg.DecompressRaw({block.data(), block.size()}, {plain.data(), plain.size()}), data.size());
  EXPECT_EQ(plain, data);
  EXPECT_EQ(alg.GetDecompressedBufSize(block.data(), block.size()), data.size());
}

TEST(RleCodec, DecoderTakesRunLengthsZeroAndOneAndIgnoresTrailingPayload) {
  // The length byte is taken literally even below two: the first run adds 0 bytes and the second
  // adds 1, which together give the single declared byte.
  EXPECT_EQ(decompress(block_of(1, {'a', 'a', 0, 'a', 'a', 1})), bytes_t{'a'});
  // The output is full after the first byte and the leftover one is no error. A run that begins
  // before the end and crosses it is one, as the next test shows.
  EXPECT_EQ(decompress(block_of(1, {'a', 'b'})), bytes_t{'a'});
}

// The position in an overflow message is where the output would stand after the run that does not
// fit: 8 + 4 = 12 in the first case, 1 + 5 = 6 in the second, and 3 for a single run.
TEST(RleCodec, DeclaredSizeErrorsNameTheSizes) {
  // Declares 10, the payload yields 12: stopped before the 11th byte.
  EXPECT_EQ(first_line_of([] {
              decompress(block_of(10, {'a', 'a', 8, 'b', 'b', 4}));
            }),
            "RLE decompression buffer overflow. Declared buffer size: [10]. Current position: [12].");
  EXPECT_EQ(first_line_of([] {
              decompress(block_of(2, {'a', 'b', 'b', 5}));
            }),
            "RLE decompression buffer overflow. Declared buffer size: [2]. Current position: [6].");
  EXPECT_EQ(first_line_of([] {
              decompress(block_of(2, {'a', 'a', 3}));
            }),
            "RLE decompression buffer overflow. Declared buffer size: [2]. Current position: [3].");
  // Declares 10, the payload yields 9.
  EXPECT_EQ(first_line_of([] {
              // The bytes counted in this message are those of the payload without the length
              // field: a, a, 8, b are 4, and they decode to 8 + 1 = 9.
              decompress(block_of(10, {'a', 'a', 8, 'b'}));
            }),
            "RLE decompression error: [4] bytes decoded to [9] instead of [10].");
  // A length no payload of this size can reach is reported the same way,
  // without a buffer of that length.
  EXPECT_EQ(first_line_of([] {
              decompress(block_of(0xFFFFFFFF, {'a', 'a', 8, 'b'}));
            }),
            "RLE decompression error: [4] bytes decoded to [9] instead of [4294967295].");
  CRleCompressionAlg alg;
  EXPECT_EQ(first_line_of([&] {
              // The buffer form looks at the history first, so the hand-written block needs the
              // code 2 to be accepted as run-length data. Its payload is empty, which gives the
              // two zeros in the message.
              alg.Decompress(test::buf_of(block_of(0xFFFFFFFF, {}), {2}), std::make_shared<io::block::buf_t>(0));
            }),
            "RLE decompression error: [0] bytes decoded to [0] instead of [4294967295].");
  const bytes_t absurd = block_of(0xFFFFFFFF, {'a', 'a', 8, 'b'});
  // Even the plain question for the size holds the declared length against what the payload
  // yields, so a caller gets the error before reserving memory for it.
  EXPECT_EQ(first_line_of([&] { alg.GetDecompressedBufSize(absurd.data(), absurd.size()); }),
            "RLE decompression error: [4] bytes decoded to [9] instead of [4294967295].");
}

TEST(RleCodec, RunWithoutItsLengthByteIsRefused) {
  EXPECT_EQ(first_line_of([] {
              // The offset counts from the start of the payload, not of the block: z is at 0, the
              // pair begins at 1, and the block ends where its length byte would stand.
              decompress(block_of(5, {'z', 'a', 'a'}));
            }),
            "RLE decompression error: the run at payload offset [1] has no length byte.");
}

TEST(RleCodec, ShortBlocksAndSpansFail) {
  CRleCompressionAlg alg;
  // One byte short of the length field, so both the size query and the decoder fail before they
  // reach a payload.
  const bytes_t three = {1, 0, 0};
  EXPECT_EQ(first_line_of([&] { alg.GetDecompressedBufSize(three.data(), three.size()); }),
            "Out of bounds. Span size: [3], Seek: [4]");
  EXPECT_EQ(first_line_of([&] { decompress(three); }), "Out of bounds. Span size: [3], Seek: [4]");

  // An empty result still needs a target of at least one byte in the raw form: no room at all
  // fails, while one byte of room succeeds and reports 0 bytes written. The 0x77 then shows that
  // this byte was left alone.
  const bytes_t empty = block_of(0, {});
  bytes_t none;
  EXPECT_EQ(first_line_of([&] {
              alg.DecompressRaw({empty.data(), empty.size()}, {none.data(), 0});
            }),
            "Out of bounds. Span size: [0], Seek: [1]");
  bytes_t one = {0x77};
  EXPECT_EQ(alg.DecompressRaw({empty.data(), empty.size()}, {one.data(), one.size()}), 0u);
  EXPECT_EQ(one[0], 0x77);

  // The declared size is compared with the target, and one missing byte is enough to refuse the
  // block.
  const bytes_t ten = block_of(10, {'a', 'a', 10});
  bytes_t nine(9);
  EXPECT_EQ(first_line_of([&] {
              alg.DecompressRaw({ten.data(), ten.size()}, {nine.data(), nine.size()});
            }),
            "RLE decomression failed. Target buffer too small. Declared buffer size: [10], Target buffer size: [9]");
}

TEST(RleCodec, CompressRawStopsAtTheDestination) {
  CRleCompressionAlg alg;
  const bytes_t data = {1, 2, 3, 4, 5, 6};
  // The span covers 7 of these 8 bytes, and the last one is a guard that must keep its 0xEE. The
  // block would take 4 + 6 = 10 bytes. The message counts the payload room only, 7 - 4 = 3.
  bytes_t room(8, 0xEE);
  EXPECT_EQ(first_line_of([&] {
              alg.CompressRaw(data.data(), data.size(), {room.data(), 7});
            }),
            "RLE compression buffer overflow. Reserved: [3]");
  EXPECT_EQ(room[7], 0xEE);
  // Too short even for the length field, so the call fails before it has written anything, as the
  // untouched fill shows.
  bytes_t three(3, 0xEE);
  EXPECT_EQ(first_line_of([&] {
              alg.CompressRaw(data.data(), data.size(), {three.data(), three.size()});
            }),
            "Out of bounds. Span size: [3], Seek: [4]");
  EXPECT_EQ(three, bytes_t(3, 0xEE));
  bytes_t four(4);
  // With a size of zero the block is the length field alone, and four bytes of room are exactly
  // enough.
  EXPECT_EQ(alg.CompressRaw(data.data(), 0, {four.data(), four.size()}), 4u);
  EXPECT_EQ(four, length_field(0));
}

TEST(RleCodec, BufferFormsKeepTheTransformHistory) {
  CRleCompressionAlg alg;
  const bytes_t data = {'a', 'a', 'a', 'b'};
  auto packed = std::make_shared<io::block::buf_t>(0);
  // The bytes are plain text that merely carries an LZ4 code. The run-length codec does not look
  // beneath its own layer: it adds 2 on top when compressing and takes just that code off when
  // decompressing, so 7 survives both ways.
  alg.Compress(test::buf_of(data, {io::block::kCompressionLz4}), packed);
  EXPECT_EQ(packed->GetHistory().GetCodes(), (std::vector<std::uint8_t>{7, 2}));
  auto plain = std::make_shared<io::block::buf_t>(0);
  alg.Decompress(packed, plain);
  EXPECT_EQ(plain->GetHistory().GetCodes(), (std::vector<std::uint8_t>{7}));
  EXPECT_EQ(test::bytes_of(*plain), data);
  // This buffer has no code at all, and the codec goes by the history to refuse it.
  EXPECT_EQ(first_line_of([&] { alg.Decompress(test::buf_of(data), plain); }),
            "The specified buffer was not RLE-compressed. Buffer compression type: [No compression].");
}

TEST(RleCodec, WorstCaseFitsTheBound) {
  CRleCompressionAlg alg;
  // Both bounds leave slack over the worst real block. Seven bytes cost at most 4 + 3 * 3 + 1 =
  // 14, for three pairs and a lone byte, and an empty input costs 4.
  EXPECT_EQ(alg.GetMaxCompressedSize(0), 9u);
  EXPECT_EQ(alg.GetMaxCompressedSize(7), 19u);
  EXPECT_EQ(alg.GetName(), "RLE compressor.");
  // Pairs of equal bytes are the most expensive input.
  bytes_t pairs;
  // The value flips between 0 and 1 so that neighbouring pairs do not merge into a longer run.
  // Each pair grows from 2 bytes to 3, turning 2000 bytes into a payload of 3000.
  for (int i = 0; i < 1000; ++i) pairs.insert(pairs.end(), 2, static_cast<std::uint8_t>(i % 2));
  const bytes_t block = compress(pairs);
  EXPECT_EQ(block.size(), 4u + 3000u);
  EXPECT_LE(block.size(), alg.GetMaxCompressedSize(pairs.size()));
  EXPECT_EQ(decompress(block), pairs);
}


namespace {

// Neighbours never equal: the encoding of this background alone is four bytes longer.
bytes_t background(std::size_t size) {
  bytes_t out(size);
  // The values cycle through 1 to 200 and leave out 0, which is kept for the stretches laid over
  // them.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 200 + 1);
  return out;
}

// Works on its own copy, so calls can be nested to lay down several stretches. Over the background
// above a stretch has exactly the given length, because no neighbour is 0. The caller must keep at
// + length within the data, since nothing is checked here.
bytes_t with_stretch(bytes_t data, std::size_t at, std::size_t length) {
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + length),
            0);
  return data;
}

// Pairs (each costs a byte) and stretches of 255 zeros (each saves 252), spread over the block.
bytes_t pairs_and_stretches(int pairs, int stretches) {
  bytes_t out;
  int placed = 0;
  for (int i = 0; i < pairs; ++i) {
    const auto p = static_cast<std::uint8_t>(i % 100 + 1);
    // The third byte, 100 higher, keeps this pair apart from the next one. None of the three is 0,
    // so a stretch placed after them does not grow either.
    out.insert(out.end(), {p, p, static_cast<std::uint8_t>(p + 100)});
    if (i % 200 == 0 && placed < stretches) {
      out.insert(out.end(), 255, 0);
      ++placed;
    }
  }
  // Places the stretches that found no spot among the pairs. The 250 separates each from the zeros
  // before it; without it two stretches would run together and be cut at other points.
  for (; placed < stretches; ++placed) {
    out.push_back(250);
    out.insert(out.end(), 255, 0);
  }
  return out;
}

}  // namespace

TEST(RleCodec, ShrinkProbeSaysNoOnlyForBlocksWhoseEncodingIsNotSmaller) {
  // A stretch of 8 saves 5 bytes, one more than the length field costs; a stretch of 7 saves 4.
  struct probe_case_t {
    const char* name;
    bytes_t data;
    bool shrinks;
  };
  // A block shrinks once its runs save more than the 4 bytes of the length field. Two stretches of
  // 6 save 3 each, so 6 is enough, while two of 5 save 4 together and the size stays equal. In the
  // long cases 10 stretches save 2520: minus 2515 pairs leaves 5, minus 2516 leaves 4.
  const probe_case_t cases[] = {
      {"empty", {}, false},
      {"one byte", {7}, false},
      {"all equal", bytes_t(1000, 'x'), true},
      {"no equal neighbours", background(1000), false},
      {"random", test::random_bytes(1 << 16), false},
      {"stretch of 8 at the start", with_stretch(background(100), 0, 8), true},
      {"stretch of 7 at the start", with_stretch(background(100), 0, 7), false},
      {"stretch of 8 across a vector", with_stretch(background(100), 13, 8), true},
      {"stretch of 7 across a vector", with_stretch(background(100), 14, 7), false},
      {"stretch of 8 from the first vector", with_stretch(background(18), 0, 8), true},
      {"stretch of 8 at the end", with_stretch(background(100), 92, 8), true},
      {"stretch of 7 in the tail", with_stretch(background(101), 94, 7), false},
      {"stretch of 8 across the tail", with_stretch(background(103), 90, 8), true},
      {"two stretches of 6", with_stretch(with_stretch(background(100), 10, 6), 40, 6), true},
      {"two stretches of 5", with_stretch(with_stretch(background(100), 10, 5), 40, 5), false},
      {"shorter than a vector", with_stretch(background(8), 0, 8), true},
      {"long, saves five", pairs_and_stretches(2515, 10), true},
      {"long, saves four", pairs_and_stretches(2516, 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected answer is first held against the real encoder, so a wrong entry in the table
    // shows up here and is not blamed on the probe.
    EXPECT_EQ(compress(c.data).size() < c.data.size(), c.shrinks);
    EXPECT_EQ(CRleCompressionAlg::MayShrink(c.data.data(), c.data.size()), c.shrinks);
  }
  // The probe's bound may allow more than long stretches save (they are cut at 255), never less.
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    // Sizes and contents follow from the seed, and the trace names it, so a failing round can be
    // repeated alone.
    bytes_t data = test::random_bytes(64 + seed * 7, seed);
    // Stretches are 1 to 9 bytes long and start at least 9 apart, so they do not overwrite each
    // other, and the loop condition keeps the last one inside the data.
    for (std::size_t at = seed % 13; at + 9 < data.size(); at += 9 + seed % 29)
      std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), seed % 9 + 1, data[at]);
    // Every fifth round gets a run of at least 605 bytes, which the encoder has to cut twice.
    if (seed % 5 == 0) data.insert(data.begin() + 20, 600 + seed, 'z');
    SCOPED_TRACE(seed);
    if (compress(data).size() < data.size()) {
      EXPECT_TRUE(CRleCompressionAlg::MayShrink(data.data(), data.size()));
    }
  }
}

}  // namespace rle_codec_test

namespace rle_codec_test {
namespace {

// What the runs could save at most, straight from the definition: each maximal stretch of L >= 2
// equal bytes, L - 1 pairs, less two.
std::int64_t stretch_bound(const bytes_t& data) {
  // Signed, because each pair counts as -1 and data made of pairs alone ends below zero.
  std::int64_t bound = 0;
  for (std::size_t i = 0; i < data.size();) {
    std::size_t end = i + 1;
    while (end < data.size() && data[end] == data[i]) ++end;
    // A stretch of 8 adds 5, one of 3 adds nothing and one of 2 takes 1 away. Up to 255 this is
    // the real saving. Beyond that it is more than the encoder reaches: 605 equal bytes count 602
    // here, but are cut into three runs of 3 bytes and save 596.
    if (end - i >= 2) bound += static_cast<std::int64_t>(end - i) - 3;
    i = end;
  }
  return bound;
}

}  // namespace

TEST(RleCodec, EveryScanTheProcessorOffersGivesTheDefinitionsBound) {
  struct bound_case_t {
    std::string name;
    bytes_t data;
  };
  std::vector<bound_case_t> cases = {
      {"empty", {}},
      {"one byte", {7}},
      {"zeros, a whole block", bytes_t(262144, 0)},
      {"random, a whole block", test::random_bytes(262144, 3)},
      {"runs of 300 and pairs", pairs_and_stretches(2515, 10)},
  };
  // Stretches that start, end or cross at every word edge of the wide scans, and short last blocks
  // whose tail is not a whole word.
  for (std::size_t size : {2, 31, 32, 33, 34, 63, 64, 65, 66, 129, 200}) {
    cases.push_back({"background of " + std::to_string(size), background(size)});
    for (std::size_t at : {0, 1, 15, 16, 30, 31, 32, 33, 62, 63, 64, 65, 127, 128})
      for (std::size_t length : {2, 3, 8}) {
        // Such a stretch would be written past the end of the background.
        if (at + length > size) continue;
        cases.push_back(
            {"stretch of " + std::to_string(length) + " at " + std::to_string(at) + " in " + std::to_string(size),
             with_stretch(background(size), at, length)});
      }
  }
  bytes_t everyOther(1000);
  // The cast wraps after 255, and the next pair is then 0, still different from its neighbour. The
  // 1000 bytes are 500 separate pairs with a bound of -500.
  for (std::size_t i = 0; i < everyOther.size(); ++i) everyOther[i] = static_cast<std::uint8_t>(i / 2);
  cases.push_back({"pairs everywhere", everyOther});
  // A random neighbour may happen to be 1 as well and lengthen a stretch. That does no harm,
  // because the expected bound is computed from the finished data.
  bytes_t seeded = test::random_bytes(5000, 11);
  for (std::size_t at = 0; at + 9 < seeded.size(); at += 37)
    std::fill_n(seeded.begin() + static_cast<std::ptrdiff_t>(at), 5, 1);
  cases.push_back({"random with stretches of 5", seeded});

  using scan_t = CRleCompressionAlg::scan_t;
  for (const scan_t scan : {scan_t::portable, scan_t::avx2, scan_t::avx512}) {
    // Running wide instructions on a processor without them would end the process, so such a scan
    // is passed over. A green result therefore covers only the scans this machine supports.
    if (!CRleCompressionAlg::IsScanSupported(scan)) continue;
    SCOPED_TRACE(static_cast<int>(scan));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Equality is asked for, not just a large enough bound: each scan has to agree with the
      // plain loop to the byte.
      EXPECT_EQ(CRleCompressionAlg::RunSavingBound(c.data.data(), c.data.size(), scan), stretch_bound(c.data));
    }
  }
}

}  // namespace rle_codec_test
