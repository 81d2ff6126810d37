// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_entry_points.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/map_options.h"

namespace stgentrytest {
namespace {

using namespace stglib::tstg;
using stginttest::file_of;
using stginttest::layer_of;

// A new storage committed once: both snapshot slots hold the same version.
std::string committed_image() {
  auto file = std::make_shared<stginttest::fault_stg_file_t>();
  // The block size 65536 and the alignment 3 given here are what later checks expect to read back
  // from the image, so the two must change together.
  const auto storage = CreateStg(layer_of(file), nullptr, nullptr, 65536, 3);
  storage->CreateFolder("folder");
  // Without this flush the new folder would exist in memory alone and the copied bytes would not
  // hold it.
  storage->GetMetaPtr()->Flush(false, std::string());
  return std::string(file->bytes.begin(), file->bytes.end());
}

// Adds up the sizes of the reads recorded by the in-memory file. Two openings of equal images can
// then be compared by how much they read, without fixing which ranges they touch.
std::uint64_t bytes_read(const stginttest::fault_stg_file_t& file) {
  std::uint64_t total = 0;
  for (const auto& read : file.reads) total += read.size;
  return total;
}

// Sets the delay option back to false after each test. An ASSERT that leaves a test early still
// runs TearDown, so a value of true cannot leak into the next one.
class EntryPointsTest : public stgtest::fresh_context_test_t {
 protected:
  void TearDown() override {
    testsupport::load_bool_option("DisableStgDelayLoading", false);
    fresh_context_test_t::TearDown();
  }
};

TEST_F(EntryPointsTest, ReadOnlyOpeningDelaysTheMetadataUnlessTheOptionForbidsIt) {
  const std::string image = committed_image();
  const auto delayed = file_of(image);
  // The returned storage is dropped at once; what counts is the list of reads that the file behind
  // it keeps.
  ASSERT_NE(OpenStg4Read(layer_of(delayed), nullptr, nullptr, nullptr), nullptr);

  testsupport::load_bool_option("DisableStgDelayLoading", true);
  const auto atOnce = file_of(image);
  const auto storage = OpenStg4Read(layer_of(atOnce), nullptr, nullptr, nullptr);
  EXPECT_GT(bytes_read(*atOnce), bytes_read(*delayed)) << "the option loads the banks at once";

  // Read/write opening never delays, whatever the option says.
  testsupport::load_bool_option("DisableStgDelayLoading", false);
  const auto write = file_of(image);
  OpenStg4Write(layer_of(write), nullptr, nullptr, nullptr);
  // Equality with the read-only opening that had the option on shows that this one loaded the
  // banks too, although the option is now off.
  EXPECT_EQ(bytes_read(*write), bytes_read(*atOnce));
  EXPECT_EQ(storage->GetStdBlockSize(), 65536u);
}

TEST_F(EntryPointsTest, OnlyTheTruncatingOpenCutsTheFileBackToTheMetadataEnd) {
  const std::string image = committed_image();
  // The 8192 extra bytes lie behind the end of the metadata, so a cut back to that end gives
  // exactly the size of the unpadded image.
  const std::string longer = image + std::string(8192, 'x');

  for (const bool readOnly : {true, false}) {
    const auto file = file_of(longer);
    log_capture_t log;
    if (readOnly)
      OpenStg4Read(layer_of(file), nullptr, nullptr, nullptr);
    else
      OpenStg4Write(layer_of(file), nullptr, nullptr, nullptr);
    EXPECT_TRUE(file->truncations.empty()) << readOnly;
    EXPECT_EQ(file->bytes.size(), longer.size());
    // The missing log line shows that the size check is not even started, rather than started and
    // found to have nothing to cut.
    EXPECT_THAT(log.text(), testing::Not(testing::HasSubstr("Checking file size"))) << readOnly;
  }

  const auto file = file_of(longer);
  // The third argument, true, is the truncate flag; the two openings in the loop above take no
  // such flag.
  OpenStg(layer_of(file), nullptr, true, nullptr, nullptr);
  EXPECT_EQ(file->truncations, std::vector<std::uint64_t>{image.size()});
}

TEST_F(EntryPointsTest, TheUpgradeMetadataAlwaysHasMebibyteBlocksNoAlignmentAndNoExternalId) {
  const auto file = std::make_shared<stginttest::fault_stg_file_t>();
  const std::shared_ptr<CMeta> meta = CreateStgMeta(layer_of(file), nullptr, nullptr);
  ASSERT_NE(meta, nullptr);
  // The caller passes no block size, so 1048576 (1024 * 1024) comes from CreateStgMeta itself. The
  // page comparison below also pins version 12 and alignment 0.
  EXPECT_EQ(meta->GetStgFormat()->GetStdBlockSize(), 1048576);
  EXPECT_TRUE(testsupport::same_bytes(stginttest::first_page(file->bytes), stginttest::format_page(12, 1048576, 0)))
      << "the page as the layout gives it, initialized";
}

TEST_F(EntryPointsTest, CreatingRefusesABlockSizeOfZeroAndNamesIt) {
  const auto file = std::make_shared<stginttest::fault_stg_file_t>();
  EXPECT_EQ(stginttest::lines_of([&] { CreateStg(layer_of(file), nullptr, nullptr, 0, 3); }),
            std::vector<std::string>{"Invalid storage block size: [0]"});
  // The file stays empty, so the size is refused before the format page is written.
  EXPECT_TRUE(file->bytes.empty());
}

TEST_F(EntryPointsTest, ListingAStorageNotInitializedGivesAnEmptyListAndAWarning) {
  // The list starts with an entry so that emptying it can be told apart from leaving it untouched.
  std::vector<SStgItemInfo> items = {{3, "earlier", 1}};
  log_capture_t log;
  // This call must return normally: an exception here would fail the test. The failure shows in
  // the log instead.
  GetStgDir(layer_of(file_of(stginttest::uninitialized_image())), nullptr, items);
  EXPECT_TRUE(items.empty()) << "emptied before the opening failed";
  EXPECT_THAT(log.text(), testing::HasSubstr("Storage is not initialized\n"));
  EXPECT_THAT(log.text(), testing::HasSubstr("Storage not initialized."));

  // Any other failure reaches the caller.
  std::string damaged = stginttest::fixture_image();
  // Keeps the whole 4096-byte format page and just 100 bytes behind it. The storage therefore
  // still counts as initialized, and the opening fails later, on the metadata.
  damaged.resize(4096 + 100);
  items = {{3, "earlier", 1}};
  EXPECT_THROW(GetStgDir(layer_of(file_of(damaged)), nullptr, items), std::exception);
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace stgentrytest
