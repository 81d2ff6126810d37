// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "compression/digest_calc.h"
#include "compression/digest_engine.h"
#include "compression/lz4_compression_alg.h"
#include "compression/md5_digest_value.h"
#include "compression/rle_compression_alg.h"
#include "compression/zlib_compression_alg.h"
#include "core/io/mem_stream.h"
#include "core/util/byte_text.h"
#include "io/block/compression_spec.h"
#include "io/block/zero_block_digest.h"
#include "tests/compression/codec_support.h"
#include "tests/support/fixture_oracle.h"

namespace digest_test {

using alglib::calc::digest_engine_t;
using test::bytes_t;
using test::first_line_of;

// Checks MD5 and SHA-256 engines against published vectors and outside tools, then the block
// digests built on them. A block's digest is the MD5 of its decompressed data, so the same data
// must give one digest whatever its compression type. Engines take Update calls and end with
// Finalize, which also readies them for the next message; many tests reuse one engine and depend
// on that. The last tests cover digests of all-zero blocks, which also stand in for blocks that
// the safe calculator can't decode.
std::string hex(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += util::byte_to_hex(data[i]);
  return out;
}
std::string hex(const alglib::calc::digest_t& d) { return hex(d.data(), d.size()); }
std::string hex(const pool::pooled_buffer_t& d) {
  return hex(reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
}

// Needs an engine with no pending input. Finalize leaves it that way, so calls can follow one
// another on the same engine.
std::string digest_of(digest_engine_t& engine, const std::string& text) {
  engine.Update(text.data(), static_cast<std::uint32_t>(text.size()));
  return hex(engine.Finalize());
}

// Holds a digest of ours against Python's hashlib ("md5", "sha256") over
// the same bytes.
void expect_reference_digest(const std::string& name, const bytes_t& data, const std::string& digest) {
  testsupport::expect_fixture_writes("compression", "digest_oracle.py", name, std::string(data.begin(), data.end()),
                                     digest);
}

TEST(Md5Engine, PassesTheRfc1321Suite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // One engine runs through the whole suite, so state left over from one message would spoil the
  // next. The one-shot function is held against the same values.
  alglib::calc::md5_digest_engine_t engine;
  for (const auto& [text, expected] : suite) {
    EXPECT_EQ(digest_of(engine, text), expected) << text;
    EXPECT_EQ(hex(alglib::calc::CalcMd5Digest(text, std::strlen(text))), expected);
  }
}

TEST(Sha256Engine, PassesTheFipsVectors) {
  alglib::calc::sha256_digest_engine_t engine;
  EXPECT_EQ(digest_of(engine, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_of(engine, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_of(engine, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million times "a", fed in uneven pieces.
  const std::string piece(999, 'a');
  // 999 * 1001 = 999,999 bytes, and the single byte after the loop makes the million. As 999 is no
  // multiple of the 64-byte block, the pieces keep ending at different places within a block.
  for (int i = 0; i < 1001; ++i) engine.Update(piece.data(), static_cast<std::uint32_t>(piece.size()));
  engine.Update(piece.data(), 1);
  EXPECT_EQ(hex(engine.Finalize()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(DigestEngines, MessagesAroundTheBlockBoundaryFedInPiecesMatchTheTools) {
  alglib::calc::md5_digest_engine_t md5Engine;
  alglib::calc::sha256_digest_engine_t shaEngine;
  // Both algorithms append one marker byte and an 8-byte length and fill up to 64-byte blocks. So
  // 55 is the longest message that fits one block (55 + 1 + 8 = 64) and 56 needs a second; 119 and
  // 120 are the same border one block on.
  for (const std::size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    const bytes_t message = test::random_bytes(size, static_cast<std::uint32_t>(size));
    for (digest_engine_t* engine :
         {static_cast<digest_engine_t*>(&md5Engine), static_cast<digest_engine_t*>(&shaEngine)}) {
      // Holds the digest from the first step size, one byte at a time; each later step size has to
      // reproduce it.
      std::string whole;
      for (const std::size_t step : {1u, 7u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
        for (std::size_t at = 0; at < message.size(); at += step)
          engine->Update(message.data() + at, static_cast<std::uint32_t>(std::min(step, message.size() - at)));
        const std::string digest = hex(engine->Finalize());
        if (whole.empty()) whole = digest;
        EXPECT_EQ(digest, whole) << engine->GetName() << " size " << size << " step " << step;
      }
      // One call per engine and size is enough for the outside tool, since all step sizes have
      // been shown to agree.
      expect_reference_digest(engine == &md5Engine ? "md5" : "sha256", message, whole);
    }
  }
}

TEST(DigestEngines, FinalizeResetsAndReusesItsBuffer) {
  for (const char* name : {"md5", "sha256"}) {
    std::unique_ptr<digest_engine_t> engine(alglib::calc::CreateDigestEngine(name));
    engine->Update("abc", 3);
    // This is a reference into the engine, not a copy. The next Finalize overwrites the digest of
    // "abc" through it, which is why first later equals the digest of the empty message. A caller
    // that needs the value longer must copy it.
    const alglib::calc::digest_t& first = engine->Finalize();
    EXPECT_EQ(first.size(), engine->GetDigestSize());
    const std::string empty = hex(engine->Finalize());
    EXPECT_EQ(hex(first), empty);
    EXPECT_EQ(empty, std::string(name) == "md5" ? "d41d8cd98f00b204e9800998ecf8427e"
                                                : "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    engine->Update("discarded", 9);
    // Reset drops what was fed since the last Finalize, so the digest that follows is again the
    // empty message's.
    engine->Reset();
    EXPECT_EQ(hex(engine->Finalize()), empty);
  }
}

TEST(DigestEngines, AreChosenByNameIgnoringCase) {
  std::unique_ptr<digest_engine_t> md5(alglib::calc::CreateDigestEngine("MD5"));
  EXPECT_STREQ(md5->GetName(), "md5");
  EXPECT_EQ(md5->GetDigestSize(), 16u);
  std::unique_ptr<digest_engine_t> sha(alglib::calc::CreateDigestEngine("ShA256"));
  EXPECT_STREQ(sha->GetName(), "sha256");
  EXPECT_EQ(sha->GetDigestSize(), 32u);
  // Only letter case is ignored. A hyphen makes it another name, and an empty name has no default
  // engine.
  EXPECT_EQ(first_line_of([] { alglib::calc::CreateDigestEngine("sha-256"); }), "Unknown digest engine: [sha-256]");
  EXPECT_EQ(first_line_of([] { alglib::calc::CreateDigestEngine(""); }), "Unknown digest engine: []");
  EXPECT_TRUE(alglib::calc::IsDigestEngineSupported("Md5"));
  EXPECT_TRUE(alglib::calc::IsDigestEngineSupported("SHA256"));
  EXPECT_FALSE(alglib::calc::IsDigestEngineSupported("sha1"));
}

TEST(Md5DigestValue, HoldsExactlySixteenBytes) {
  digest::SMd5DigestValue value;
  const bytes_t sixteen = test::random_bytes(16);
  value.Assign(sixteen);
  EXPECT_EQ(first_line_of([&] { value.Assign(bytes_t(15)); }),
            "Failed to initialize the value of MD5 digest because source digest has invalid length: [15].");
  EXPECT_EQ(first_line_of([&] { value.Assign(bytes_t(17)); }),
            "Failed to initialize the value of MD5 digest because source digest has invalid length: [17].");
  // Both refused assignments must leave the earlier value as it was.
  EXPECT_TRUE(value == sixteen);
  // The first sixteen bytes are equal, so the inequality below shows that comparison takes the
  // length into account.
  bytes_t longer = sixteen;
  longer.push_back(0);
  EXPECT_TRUE(value != longer);
  // Starting with 40 bytes checks that CopyTo cuts the vector to sixteen instead of only
  // overwriting its front.
  bytes_t copy(40, 1);
  value.CopyTo(copy);
  EXPECT_EQ(copy, sixteen);
  pool::pooled_buffer_t pooled;
  value.CopyTo(pooled);
  EXPECT_TRUE(pooled.EqualBytes(sixteen.data(), 16));
}

TEST(Md5DigestValue, DigestsArrayElementsConvertOnlyWithSixteenBytes) {
  std::vector<char> element(16);
  // Bytes from 0xF0 to 0xFF are negative where char is signed, so the text form below also shows
  // that they are printed as unsigned bytes.
  for (int i = 0; i < 16; ++i) element[i] = static_cast<char>(0xF0 + i);
  EXPECT_EQ(digest::ToMd5DigestValue(element).ToString(), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(first_line_of([] { digest::ToMd5DigestValue(std::vector<char>(20)); }), "Invalid md5 digest size: 20");
  EXPECT_EQ(first_line_of([] { digest::ToMd5DigestValue(std::vector<char>()); }), "Invalid md5 digest size: 0");
}

TEST(Md5DigestValue, TextOrderAndStreaming) {
  digest::SMd5DigestValue value;
  value.Assign(alglib::calc::CalcMd5Digest("", 0));
  EXPECT_EQ(value.ToString(), "d41d8cd98f00b204e9800998ecf8427e");
  digest::SMd5DigestValue low, high;
  // As signed values 0x80 would be -128 and sort before 0x7F, so this pair tells unsigned from
  // signed ordering.
  low.bytes[0] = 0x7F;
  high.bytes[0] = 0x80;
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);

  io::mem_stream_tt<> out;
  EXPECT_EQ(value.Write(out), 16u);
  // The second stream reads the buffer that the first one filled, so the value makes a full round
  // trip through its sixteen bytes.
  io::mem_stream_tt<> in(out.get_buffer());
  EXPECT_EQ(digest::SMd5DigestValue::Read(in), value);
}

TEST(Md5DigestValue, ShortReadIsRefused) {
  // One byte short of a digest, the closest a stream can come without being enough.
  io::mem_stream_tt<> in(std::make_shared<cnt::array_t<char>>(15, 'x'));
  try {
    digest::SMd5DigestValue::Read(in);
    // Reached only if Read didn't throw; without it the test would pass with no check made.
    FAIL() << "a 15-byte digest was accepted";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(e.get_first_msg(),
              "Failed to retrieve value from the binary stream: received less bytes (15) than expected (16).");
  }
}

// A sink that counts, for the safe calculator.
class counting_sink_t : public alglib::compress::ISafeDecompressionStatsSink {
 public:
  void OnDecompressionError() override { ++count; }
  // A plain int is enough, as the tests that use this sink call the calculator from one thread.
  int count = 0;
};

bytes_t encoded(std::uint8_t type, const bytes_t& data) {
  const auto content = test::content_of(data);
  // Data of any type not listed is returned as it is, so 255 gives the plain block.
  switch (type) {
    case 2:
      return test::bytes_of(*alglib::compress::CRleCompressionAlg().CompressContent(*content));
    case 3:
    case 4:
      return test::bytes_of(*alglib::compress::CZlibCompressionAlg(1 << 20, type == 3).CompressContent(*content));
    case 7:
      return test::bytes_of(*alglib::compress::CLz4CompressionAlg(1 << 20).CompressContent(*content));
    default:
      return data;
  }
}

TEST(BlockDigest, SameDataInEveryTypeGivesTheToolsMd5) {
  const bytes_t data = test::random_bytes(1 << 20, 42);
  alglib::calc::md5_digest_engine_t engine;
  engine.Update(data.data(), static_cast<std::uint32_t>(data.size()));
  const std::string expected = hex(engine.Finalize());
  expect_reference_digest("md5", data, expected);
  alglib::calc::CDigestCalcImpl calc(1 << 20);
  // With a sink the calculator tolerates bad blocks; on good ones it must agree with the strict
  // calculator.
  alglib::calc::CDigestCalcImpl safe(1 << 20, std::make_shared<counting_sink_t>());
  // Random data hardly compresses and its encoded form may be longer than the plain block, yet the
  // digest must still be that of the original bytes.
  for (const std::uint8_t type : {255, 2, 3, 4, 7}) {
    const auto content = test::content_of(encoded(type, data));
    EXPECT_EQ(hex(calc.CalcDigest(type, *content)), expected) << int(type);
    EXPECT_EQ(hex(safe.CalcDigest(type, *content)), expected) << int(type);
  }
}

TEST(BlockDigest, AGroupDigestedInLanesGetsTheDigestsOfOneAtATime) {
  alglib::calc::CDigestCalcImpl one(1 << 20);
  // More plain blocks than lanes, of mixed sizes, an empty one among them.
  std::vector<bytes_t> plain;
  // Sizes are 1000 * i + 17, from 17 up to 19017, except block 3, which is empty. Each seed
  // differs, so a digest written to the wrong block would not match.
  for (std::uint32_t i = 0; i < 20; ++i) plain.push_back(test::random_bytes(i == 3 ? 0 : 1000 * i + 17, i));
  std::vector<io::block::data_block_ref_t> blocks;
  for (const bytes_t& data : plain)
    blocks.push_back(io::block::CDataBlock::Create(data.size(), 255, test::content_of(data), {}, nullptr));
  // Left alone: a compressed block and one that has a digest already.
  const bytes_t runs(5000, 'r');
  // The size given is the uncompressed 5000, while the content is the run-length form.
  blocks.push_back(io::block::CDataBlock::Create(runs.size(), 2, test::content_of(encoded(2, runs)), {}, nullptr));
  pool::pooled_buffer_t given(16);
  // This pattern isn't the MD5 of the block's data, so a digest that was recomputed would be
  // noticed.
  std::memset(given.data(), 0x5A, 16);
  blocks.push_back(io::block::CDataBlock::Create(runs.size(), 255, test::content_of(runs), given, nullptr));
  alglib::calc::CBatchDigestCalc batch;
  batch.DigestBlocks(blocks);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    // Blocks were pushed in the order of plain, so the same index fits both. The ASSERT stops the
    // test before a missing digest is copied.
    ASSERT_TRUE(blocks[i]->HasDigest());
    EXPECT_EQ(hex(blocks[i]->CopyDigest()), hex(one.CalcDigest(255, *test::content_of(plain[i]))));
  }
  // Index 20 is the compressed block, which follows the twenty plain ones; the last block is the
  // one with the given digest.
  EXPECT_FALSE(blocks[plain.size()]->HasDigest());
  EXPECT_EQ(hex(blocks.back()->CopyDigest()), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
}

TEST(BlockDigest, TrustsTheStatedType) {
  const bytes_t data = test::compressible_bytes(4000);
  const bytes_t block = encoded(7, data);
  alglib::calc::CDigestCalcImpl calc(1 << 20);
  // Stated as plain, the LZ4 block isn't decoded, and the digest is the MD5 of its stored bytes.
  // The calculator goes by the type alone and doesn't look into the content.
  EXPECT_EQ(hex(calc.CalcDigest(255, *test::content_of(block))),
            hex(alglib::calc::CalcMd5Digest(block.data(), block.size())));
  EXPECT_EQ(hex(calc.CalcDigest(255, *test::content_of({}))), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(BlockDigest, FailedConversionNamesTheDigestAndTheBlockSize) {
  bytes_t block = encoded(7, test::compressible_bytes(4000));
  block[0] = 0;
  alglib::calc::CDigestCalcImpl calc(1 << 20);
  const std::string text = test::what_of([&] { calc.CalcDigest(7, *test::content_of(block)); });
  // The root cause comes first in the text. The calculator adds its own message further down, so
  // that one is searched for anywhere in the text.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Failed to decompress LZ4 block: incorrect block header.");
  EXPECT_NE(text.find("Failed to calculate [md5] digest for the block. Source block size: [" +
                      std::to_string(block.size()) + "]."),
            std::string::npos)
      << text;
}

TEST(BlockDigest, SafeCalculatorCountsUndecodableBlocks) {
  bytes_t block = encoded(7, test::compressible_bytes(4000));
  block[0] = 0;
  auto sink = std::make_shared<counting_sink_t>();
  alglib::calc::CDigestCalcImpl calc(1 << 20, sink);
  const std::string digest = hex(calc.CalcDigest(7, *test::content_of(block)));
  EXPECT_EQ(sink->count, 1);
  // The safe calculator digests the zero-filled substitute, whose length is that of the compressed
  // block, not of the 4000 bytes inside it.
  EXPECT_EQ(digest, hex(alglib::calc::CalcZeroBlockMd5(block.size())));
}

TEST(SparseDigests, AreComputedOncePerSizeAndReplaceTheOutput) {
  alglib::calc::CSparseDigestsSet set;
  // The output starts too short here and too long below. GetSparseDigest must set its length as
  // well as its bytes, both on the first request for a size and on a repeated one.
  std::vector<char> digest(3, 'x');
  set.GetSparseDigest(1 << 20, digest);
  EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()),
            "b6d81b360a5672d80c27430f39153e2c");
  digest.assign(40, 'y');
  set.GetSparseDigest(1 << 20, digest);
  EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()),
            "b6d81b360a5672d80c27430f39153e2c");
  // Zero is a valid size and gives the MD5 of the empty message.
  set.GetSparseDigest(0, digest);
  EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()),
            "d41d8cd98f00b204e9800998ecf8427e");
  // The calculator's digest of a zero buffer is the sparse digest.
  alglib::calc::CDigestCalcImpl calc(4096);
  set.GetSparseDigest(4096, digest);
  EXPECT_EQ(hex(calc.CalcDigest(255, *test::content_of(bytes_t(4096, 0)))),
            hex(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()));
  expect_reference_digest("md5", bytes_t(200000, 0), hex(alglib::calc::CalcZeroBlockMd5(200000)));
}

// Restore points ask for the zero-block digest of their block size again and again, from several
// threads; the process keeps a few sizes' digests, and every size, kept or not, gets the MD5 of its
// zeros.
TEST(SparseDigests, ZeroBlockDigestsOfManySizesAskedFromManyThreadsAreTheirZerosDigests) {
  std::vector<std::uint64_t> sizes;
  // The sizes run from 512 to 46082 and are all distinct. Adding i % 3 keeps two thirds of them
  // off multiples of 64, so partial final blocks are covered too.
  for (std::uint64_t i = 0; i < 90; ++i) sizes.push_back(512 * (i + 1) + (i % 3));
  std::map<std::uint64_t, std::string> expected;
  for (const std::uint64_t size : sizes) {
    alglib::calc::CDigestCalcImpl calc(size);
    // Expected values are taken from real zero buffers, before any thread starts.
    expected[size] = hex(calc.CalcDigest(io::block::kCompressionNone, *test::content_of(bytes_t(size, 0))));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Later rounds come back to sizes that other requests may have pushed out since, so both
      // kept and recomputed digests are checked.
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          // Threads start 0, 7, 14 and 21 places into the list and wrap round, so they tend to ask
          // for different sizes at one moment yet all cover the full list.
          const std::uint64_t size = sizes[(i + 7 * t) % sizes.size()];
          if (hex(alglib::calc::CalcZeroBlockMd5(size)) != expected[size]) ++wrong;
        }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZeroBlockDigest, UsesTheInstalledCalculator) {
  // Installation comes first, so that the object below finds a calculator for its digest.
  alglib::calc::InstallZeroBlockDigestCalc();
  io::block::zero_block_digest_t zero(1 << 20);
  EXPECT_EQ(hex(zero.GetDigestRef(1 << 20)), "b6d81b360a5672d80c27430f39153e2c");
  // The factory is static and outlives this test, so it is cleared to keep later tests from
  // inheriting it.
  io::block::zero_block_digest_t::SetCalcFactory(nullptr);
}

}  // namespace digest_test
