// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/storage_spec_compression.h"

#include <gtest/gtest.h>

namespace stglib {
namespace {

using io::block::compression_spec_t;

// With both flags set the answer is an exact "none", so noCompression beats keepCompression, and
// level 9, which alone would give kCompressionZlibHigh, has no effect.
TEST(StorageSpecCompressionTest, FlagsWinOverTheLevel) {
  backup::SStorageSpec spec;
  spec.compressionLevel = 9;
  spec.noCompression = true;
  spec.keepCompression = true;
  EXPECT_TRUE(MakeCompressionSpec(spec).IsExact());
  EXPECT_EQ(MakeCompressionSpec(spec).GetType(), io::block::kCompressionNone);
  // With only keepCompression left the kind turns to any while the type still reads
  // kCompressionNone, so a caller must look at the kind to tell this case from a real "no
  // compression".
  spec.noCompression = false;
  EXPECT_TRUE(MakeCompressionSpec(spec).IsAny());
  EXPECT_EQ(MakeCompressionSpec(spec).GetType(), io::block::kCompressionNone);
}

TEST(StorageSpecCompressionTest, LevelsChooseTheType) {
  struct case_t {
    std::int32_t level;
    compression_spec_t::kind_t kind;
    std::uint8_t type;
  };
  // The rows sit on the edges of the level bands: 1 and 4 share Rle, 5 alone gives Lz4, 6 and 8
  // share ZlibLow, 9 and 12 share ZlibHigh.
  const case_t cases[] = {
      {-1, compression_spec_t::kAny, io::block::kCompressionNone},
      {0, compression_spec_t::kExact, io::block::kCompressionNone},
      {1, compression_spec_t::kExact, io::block::kCompressionRle},
      {4, compression_spec_t::kExact, io::block::kCompressionRle},
      {5, compression_spec_t::kExact, io::block::kCompressionLz4},
      {6, compression_spec_t::kExact, io::block::kCompressionZlibLow},
      {8, compression_spec_t::kExact, io::block::kCompressionZlibLow},
      {9, compression_spec_t::kExact, io::block::kCompressionZlibHigh},
      {12, compression_spec_t::kExact, io::block::kCompressionZlibHigh},
  };
  for (const case_t& c : cases) {
    backup::SStorageSpec spec;
    spec.compressionLevel = c.level;
    const compression_spec_t made = MakeCompressionSpec(spec);
    EXPECT_EQ(made.GetKind(), c.kind) << c.level;
    EXPECT_EQ(made.GetType(), c.type) << c.level;
  }
  // The default level is -1, so an untouched spec lands in the first row above.
  EXPECT_EQ(backup::SStorageSpec().compressionLevel, -1);
}

}  // namespace
}  // namespace stglib
