// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_block_preparer.h"

#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "io/block/data_block.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"

namespace fibpreparertest {

using extfibtest::md5;
using extfibtest::pattern;
using stglib::tstg::CFibBlockPreparer;

// Checks how CFibBlockPreparer brings an incoming block into the form an external FIB stores:
// uncompressed, with its metrics filled in. PrepareBlock hands back the block and its metrics
// through output arguments, and the tests cover its outcomes: the same block passed through, a
// converted copy, and a sparse block kept as it is. Expected digests are computed separately from
// the source bytes.
constexpr std::uint64_t kBlock = 64 * 1024;

std::vector<std::uint8_t> digest_of(const io::block::data_block_metrics_t& metrics) {
  const pool::pooled_buffer_t& d = metrics.GetDigestRef();
  return std::vector<std::uint8_t>(d.data(), d.data() + d.size());
}

// Without withDigest the digest buffer stays empty, which is how the tests make a block that
// cannot simply be passed through.
io::block::data_block_ref_t plain_block(const std::vector<std::uint8_t>& bytes, bool withDigest) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  pool::pooled_buffer_t digest;
  if (withDigest) {
    const auto d = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
    digest = pool::pooled_buffer_t(d.data(), d.size());
  }
  return io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content, digest, nullptr);
}

class FibBlockPreparerTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    storage = std::make_unique<extfibtest::ext_storage_t>(kBlock);
    // The preparer takes its format from the storage metadata, so the storage is created first and
    // released last. The compressor is set to no compression, which makes uncompressed blocks the
    // target form.
    preparer = std::make_unique<CFibBlockPreparer>(
        storage->internals->GetMeta().GetStgFormat(),
        std::make_shared<alglib::compress::CCompressorImpl>(io::block::kCompressionNone, kBlock));
  }
  void TearDown() override {
    preparer.reset();
    storage.reset();
    stgtest::fresh_context_test_t::TearDown();
  }

  std::unique_ptr<extfibtest::ext_storage_t> storage;
  std::unique_ptr<CFibBlockPreparer> preparer;
};

TEST_F(FibBlockPreparerTest, UncompressedBlockWithDigestPassesThroughUnchanged) {
  const auto bytes = pattern(kBlock, 1);
  const io::block::fib_block_ref_t block = io::block::CreateFibBlock(3 * kBlock, 3, plain_block(bytes, true));
  io::block::fib_block_ref_t prepared;
  io::block::data_block_metrics_t metrics;
  preparer->PrepareBlock(prepared, block, metrics);
  // Compares addresses, not content: a block that already fits must not be copied.
  EXPECT_EQ(prepared.get(), block.get()) << "the incoming block itself";
  EXPECT_EQ(metrics.GetLength(), kBlock);
  EXPECT_EQ(digest_of(metrics), md5(bytes, 0, bytes.size()));
}

TEST_F(FibBlockPreparerTest, CompressedOrDigestlessBlocksAreConvertedIntoUncompressedCopies) {
  // Shorter than a full block, 65436 bytes, so that a length taken from the block size instead of
  // the content would show.
  const auto bytes = pattern(kBlock - 100, 2);
  alglib::compress::CCompressorImpl lz4(io::block::kCompressionLz4, kBlock);
  const io::block::data_block_ref_t compressed = plain_block(bytes, false)->Clone(nullptr, &lz4);
  // Guards the loop below: if the clone had stayed uncompressed, both passes would test the same
  // case.
  ASSERT_EQ(compressed->GetCompression(), io::block::kCompressionLz4);
  for (const io::block::data_block_ref_t& source : {compressed, plain_block(bytes, false)}) {
    const io::block::fib_block_ref_t block = io::block::CreateFibBlock(7 * kBlock, 7, source);
    io::block::fib_block_ref_t prepared;
    io::block::data_block_metrics_t metrics;
    preparer->PrepareBlock(prepared, block, metrics);
    ASSERT_NE(prepared.get(), block.get()) << "a new block";
    EXPECT_EQ(prepared->GetIdentity().GetBlockId(), 7u);
    EXPECT_EQ(prepared->GetIdentity().GetOffset(), 7 * kBlock);
    // For the compressed source this must be the length after decompression, since the block is
    // written to the file in that form.
    EXPECT_EQ(prepared->GetIdentity().GetLength(), bytes.size()) << "the uncompressed size";
    EXPECT_EQ(prepared->GetDataBlock().GetCompression(), io::block::kCompressionNone);
    const io::block::CContentBuf* content = prepared->GetDataBlock().GetContentBuf();
    ASSERT_EQ(content->GetSize(), bytes.size());
    EXPECT_EQ(0, std::memcmp(content->GetData(), bytes.data(), bytes.size()));
    EXPECT_EQ(metrics.GetLength(), bytes.size());
    EXPECT_EQ(digest_of(metrics), md5(bytes, 0, bytes.size()));
  }
}

TEST_F(FibBlockPreparerTest, SparseBlockKeepsItsLengthAndGetsTheZeroBlockDigest) {
  // The short length matters: the digest must cover exactly 1000 zeros, so a ready-made digest of
  // a full zero block would be wrong for it.
  for (const std::uint64_t length : {kBlock, std::uint64_t{1000}}) {
    const io::block::fib_block_ref_t block = io::block::CreateSparseFibBlock(2 * kBlock, 2, length);
    io::block::fib_block_ref_t prepared;
    io::block::data_block_metrics_t metrics;
    preparer->PrepareBlock(prepared, block, metrics);
    // A sparse block has no content to convert, so it comes back as the same object, and only the
    // metrics are filled in.
    EXPECT_EQ(prepared.get(), block.get());
    EXPECT_EQ(metrics.GetLength(), length);
    const std::vector<std::uint8_t> zeros(length, 0);
    EXPECT_EQ(digest_of(metrics), md5(zeros, 0, length));
  }
}

}  // namespace fibpreparertest
