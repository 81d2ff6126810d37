// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "compression/buf_compress_transformator.h"
#include "compression/lz4_compression_alg.h"
#include "compression/rle_compression_alg.h"
#include "io/block/compression_spec.h"
#include "tests/compression/codec_support.h"

namespace {

using alglib::compress::buf_compress_transformator_t;
using io::block::buf_transforms_history_t;
using test::bytes_t;

// The order is the order of application: the first code is the innermost layer and the last is the
// one to come off first.
buf_transforms_history_t history(std::vector<std::uint8_t> codes) {
  buf_transforms_history_t h;
  for (const std::uint8_t c : codes) h.Push(c);
  return h;
}

TEST(Transformator, EqualHistoryReturnsTheSourceItself) {
  buf_compress_transformator_t transformator(1 << 20);
  for (const std::vector<std::uint8_t>& codes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{7}}) {
    auto source = test::buf_of(test::bytes_of("abc"), codes);
    // Compares the pointers, so an equal copy would fail. The bytes were never compressed,
    // whatever the code 7 says, so a step that tried to decode them would show up as well.
    EXPECT_EQ(transformator.Transform(source, history(codes)), source);
  }
}

TEST(Transformator, StripsThenAppliesLayersInOrder) {
  buf_compress_transformator_t transformator(1 << 20);
  const bytes_t data = test::compressible_bytes(100000);
  auto plain = test::buf_of(data);
  auto lz4 = transformator.Transform(plain, history({7}));
  EXPECT_EQ(lz4->GetHistory().GetCodes(), (std::vector<std::uint8_t>{7}));

  // [7] to [7, 2]: LZ4 comes off and goes on again, then run-length on top.
  auto layered = transformator.Transform(lz4, history({7, 2}));
  EXPECT_EQ(layered->GetHistory().GetCodes(), (std::vector<std::uint8_t>{7, 2}));
  auto rle = std::make_shared<io::block::buf_t>(0);
  // Takes the outer layer off without the transformator to look at what lies beneath. The
  // comparison relies on LZ4 giving the same bytes for the same input, because the inner layer was
  // packed anew.
  alglib::compress::CRleCompressionAlg().Decompress(layered, rle);
  EXPECT_EQ(test::bytes_of(*rle), test::bytes_of(*lz4));

  // A prefix of the source's history is reached by stripping only.
  auto back = transformator.Transform(layered, history({7}));
  EXPECT_EQ(test::bytes_of(*back), test::bytes_of(*lz4));

  for (const auto& codes :
       {std::vector<std::uint8_t>{3}, std::vector<std::uint8_t>{2, 4}, std::vector<std::uint8_t>{}}) {
    // None of these targets begins with 7, so both layers have to come off before the new ones go
    // on.
    auto converted = transformator.Transform(layered, history(codes));
    EXPECT_EQ(converted->GetHistory().GetCodes(), codes);
    EXPECT_EQ(test::bytes_of(*transformator.Transform(converted, history({}))), data);
  }
  // The conversions above all started from this buffer and must not have changed its history.
  EXPECT_EQ(layered->GetHistory().GetCodes(), (std::vector<std::uint8_t>{7, 2}));
}

TEST(Transformator, UnknownTypesFailWithTheRequiredFormat) {
  buf_compress_transformator_t transformator(1 << 20);
  auto source = test::buf_of(test::bytes_of("abc"), {});
  // The text is searched, not compared whole, because it carries both the cause and the format
  // that was asked for.
  const std::string five = test::what_of([&] { transformator.Transform(source, history({5})); });
  EXPECT_NE(five.find("Unknown compression type: [5]."), std::string::npos) << five;
  EXPECT_NE(five.find("Unable to transform buffer from one format to another. Required buffer format: [5]."),
            std::string::npos)
      << five;
  // Marked as LZ4 but never compressed, so the failure comes while stripping. The message still
  // names the target, layer by layer in order of application.
  auto bad = test::buf_of(test::bytes_of("abcdefghijklmnop"), {7});
  const std::string text = test::what_of([&] { transformator.Transform(bad, history({2, 7})); });
  EXPECT_NE(text.find("Failed to decompress LZ4 block: incorrect block header."), std::string::npos) << text;
  EXPECT_NE(text.find("Required buffer format: [RLE;Lz4]."), std::string::npos) << text;
  // The type is printed as a signed byte, so 255 reads as -1.
  EXPECT_EQ(test::first_line_of([] { alglib::compress::CreateCompressionAlg(255, 0); }),
            "Unknown compression type: [-1].");
}

}  // namespace

namespace {

// With the process pool full of small vectors, a released block buffer is
// dropped there; the transformator's own buffers keep their storage instead.
TEST(Transformator, StepsReuseTheirOwnBuffersWhenTheSharedPoolIsFull) {
  const std::shared_ptr<io::block::bufs_pool_t> shared = io::block::bufs_pool_t::Instance();
  for (std::size_t i = 0; i < io::block::bufs_pool_t::kMaxPooled; ++i)
    shared->Return(std::make_shared<io::block::storage_t>(16));

  buf_compress_transformator_t transformator(1 << 20);
  const bytes_t data = test::compressible_bytes(300000);
  const auto zlib = transformator.Transform(test::buf_of(data), history({3}));
  // Weak, so that the test itself does not keep the storage alive. With a shared pointer the check
  // for expiry below could not fail.
  std::weak_ptr<io::block::storage_t> first;
  {
    // The result has to be gone by the end of this scope: only a released buffer can be handed out
    // again.
    const auto plain = transformator.Transform(zlib, history({}));
    EXPECT_EQ(test::bytes_of(*plain), data);
    first = plain->GetStorage();
  }
  ASSERT_FALSE(first.expired());
  const auto again = transformator.Transform(zlib, history({}));
  // The same storage object, not just equal bytes. The history is looked at too, since a reused
  // buffer must not bring old codes along.
  EXPECT_EQ(again->GetStorage(), first.lock());
  EXPECT_EQ(test::bytes_of(*again), data);
  EXPECT_TRUE(again->GetHistory().GetCodes().empty());
}

}  // namespace
