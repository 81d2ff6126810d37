// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_global_options.h"

#include <gtest/gtest.h>

#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib {
namespace {

using io::block::compression_spec_t;
using stgtest::count_of;

// With nothing set, each Apply call hands back its argument while the Get calls throw, so a caller
// must ask the matching Is...Set before it uses a getter.
TEST(StgGlobalOptionsTest, NothingIsOverriddenAtFirst) {
  log_capture_t log;
  const CStgGlobalOptions options;
  EXPECT_EQ(options.ApplyStorageFormatVersion(5), 5u);
  EXPECT_EQ(options.ApplyClusterAlign(12), 12);
  const compression_spec_t spec(io::block::kCompressionLz4);
  EXPECT_EQ(options.ApplyCompression(spec).GetType(), io::block::kCompressionLz4);
  EXPECT_FALSE(options.IsCompressionSet());
  EXPECT_FALSE(options.IsClusterAlignSet());
  EXPECT_EQ(testsupport::first_msg_of([&] { options.GetCompression(); }), "Global compression options is not set.");
  EXPECT_EQ(testsupport::first_msg_of([&] { options.GetClusterAlign(); }), "Global cluster align option is not set.");
  // The capture was opened before the options were made, so this covers the constructor and each
  // call above: without an override nothing may be logged.
  EXPECT_EQ(log.records(), 0u);
}

TEST(StgGlobalOptionsTest, TheVersionOverrideOnlyLowers) {
  log_capture_t log;
  CStgGlobalOptions options;
  options.SetStorageFormatVersion(4);
  EXPECT_EQ(count_of(log.text(), "Setting global storage format override option. Version: [4]."), 1u);
  EXPECT_EQ(options.ApplyStorageFormatVersion(5), 4u);
  EXPECT_EQ(options.ApplyStorageFormatVersion(4), 4u);
  EXPECT_EQ(options.ApplyStorageFormatVersion(3), 3u);
  // Three calls leave one line, because it is logged just when the version really changes: 5
  // becomes 4, whereas 4 and 3 pass through untouched.
  EXPECT_EQ(count_of(log.text(), "Storage format version is overridden: [4]."), 1u);
  // Zero removes the version override, so 9 comes back as 9 although 4 was in force before.
  options.SetStorageFormatVersion(0);
  EXPECT_EQ(options.ApplyStorageFormatVersion(9), 9u);
}

// Zero is a real value for the alignment, unlike for the version. Whether the option is set
// therefore cannot be told from the number itself.
TEST(StgGlobalOptionsTest, AClusterAlignOfZeroIsAnOverride) {
  log_capture_t log;
  CStgGlobalOptions options;
  options.SetClusterAlign(0);
  EXPECT_EQ(options.ApplyClusterAlign(12), 0);
  EXPECT_EQ(options.GetClusterAlign(), 0);
  EXPECT_EQ(count_of(log.text(), "Setting global storage alignment override option. Cluster align: [0]."), 1u);
  EXPECT_EQ(count_of(log.text(), "Global block alignment algorithm (cluster align) is overriden: [0]."), 1u);
}

TEST(StgGlobalOptionsTest, CompressionOverrideLogsWhetherItIsForced) {
  log_capture_t log;
  CStgGlobalOptions options;
  options.SetCompression(compression_spec_t(compression_spec_t::kAny, io::block::kCompressionNone));
  EXPECT_EQ(count_of(log.text(),
                     "Setting global compression override option. Is forced: 'false'. Compression: 'No compression'."),
            1u);
  // A second call replaces the first override. The spec made from a single type is logged as
  // forced and is exact, while the one made with kAny above is logged as not forced.
  options.SetCompression(compression_spec_t(io::block::kCompressionZlibHigh));
  EXPECT_EQ(count_of(log.text(), "Is forced: 'true'. Compression: 'Zlib (high compression)'."), 1u);
  EXPECT_TRUE(options.IsCompressionSet());
  // Even a default-made spec comes back as the override's type.
  EXPECT_EQ(options.ApplyCompression(compression_spec_t()).GetType(), io::block::kCompressionZlibHigh);
  EXPECT_TRUE(options.GetCompression().IsExact());
}

}  // namespace
}  // namespace stglib
