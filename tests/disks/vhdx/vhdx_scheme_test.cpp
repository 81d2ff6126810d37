// SPDX-License-Identifier: GPL-3.0-or-later
// The disk scheme text kept with a backed-up disk item, and its corrections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/vhdx/vhdx_scheme.h"
#include "tests/logging/log_capture.h"

namespace vhdx_scheme_test {

using disklib::vhdx::vhdx_guid_t;
using disklib::vhdx::detail::CVhdxScheme;
using disklib::vhdx::detail::EVhdxDiskType;
using testing::ElementsAre;
using testing::HasSubstr;

const char* const kExample =
    "{v7.0}:10737418240:33554432:320:512:4096:{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}:dynamic:3:5:295:20";

std::string parse_error(const std::string& text) {
  CVhdxScheme scheme;
  try {
    scheme.FromString(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(VhdxScheme, TheExampleTextParsesIntoItsFieldsAndWritesBackTheSame) {
  CVhdxScheme scheme;
  scheme.FromString(kExample);
  EXPECT_EQ(scheme.GetStoredCapacity(), 10737418240u);
  EXPECT_EQ(scheme.GetStoredPayloadBlockSize(), 33554432u);
  EXPECT_EQ(scheme.GetBlockCount(), 320u);
  EXPECT_EQ(scheme.GetLogicalSectorSize(), 512u);
  EXPECT_EQ(scheme.GetPhysicalSectorSize(), 4096u);
  EXPECT_EQ(scheme.GetDataGuid().ToString(), "{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}");
  EXPECT_EQ(scheme.GetDiskType(), EVhdxDiskType::dynamic);
  EXPECT_THAT(scheme.GetRuns(), ElementsAre(5u, 295u, 20u));
  EXPECT_EQ(scheme.ToString(), kExample);

  // A second parse replaces the runs rather than adding to them.
  scheme.FromString("{v7.0}:1048576:1048576:1:512:512:{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}:fixed:1:1");
  EXPECT_THAT(scheme.GetRuns(), ElementsAre(1u));
  EXPECT_EQ(scheme.GetDiskType(), EVhdxDiskType::fixed);
}

TEST(VhdxScheme, DamagedTextsFailNamingTheWholeText) {
  const std::string guid = "{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}";
  const std::string body = ":1:2:3:512:512:" + guid + ":fixed:";
  struct row_t {
    std::string text;
    const char* message;
  };
  const row_t rows[] = {
      {"", "Unknown version of disk scheme ''"},
      {"{v7.1}" + body + "0", "Unknown version of disk scheme '{v7.1}"},
      {"v7.0" + body + "0", "Unknown version"},
      {"{v7.0}:1:2:3", "Failed to parse disk scheme '{v7.0}:1:2:3'"},
      {"{v7.0}" + body + "3:1:2", "Failed to parse disk scheme (incorrect records count) '{v7.0}"},
      {"{v7.0}" + body + "1:1:2", "(incorrect records count)"},
      // A separator at the very end adds no record; two in a row make an empty one.
      {"{v7.0}" + body + "1:", "(incorrect records count)"},
      {"{v7.0}" + body + "2:1:", "(incorrect records count)"},
      {"{v7.0}" + body + "2:1::", "Failed to parse disk scheme '"},
      // Number records must begin with a digit after blanks.
      {"{v7.0}:x:2:3:512:512:" + guid + ":fixed:0", "Failed to parse disk scheme '"},
      {"{v7.0}:-1:2:3:512:512:" + guid + ":fixed:0", "Failed to parse disk scheme '"},
      {"{v7.0}:1:2:3:512:512:" + guid + ":fixed:x", "Failed to parse disk scheme '"},
      {"{v7.0}:1:2:3:512:512:" + guid + ":fixed:1:+4", "Failed to parse disk scheme '"},
      {"{v7.0}:99999999999999999999:2:3:512:512:" + guid + ":fixed:0", "Failed to parse disk scheme '"},
      {"{v7.0}:1:2:3:512:512:{6f1c2a9e-b3d4}:fixed:0", "Failed to parse disk scheme '"},
      {"{v7.0}:1:2:3:512:512:{%1%2}:fixed:0", "Failed to parse disk scheme '"},
      // A run count far beyond the records is refused before anything is sized by it.
      {"{v7.0}" + body + "18446744073709551615", "(incorrect records count)"},
  };
  for (const auto& row : rows) {
    const std::string error = parse_error(row.text);
    EXPECT_THAT(error, HasSubstr(row.message)) << row.text;
    EXPECT_THAT(error, HasSubstr("VHDx:CVhdxScheme.FromString: ")) << row.text;
    EXPECT_THAT(error, HasSubstr("'" + row.text + "'")) << row.text;
  }
}

TEST(VhdxScheme, NumbersAreReadAsAStreamReadsThemAndRunsAreCutTo32Bits) {
  CVhdxScheme scheme;
  scheme.FromString("{v7.0}: 1048576x:  1048576:1:512:4096:{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}:Dynamic:2:0:4294967297");
  EXPECT_EQ(scheme.GetStoredCapacity(), 1048576u);
  EXPECT_EQ(scheme.GetStoredPayloadBlockSize(), 1048576u);
  // Type words match with case: anything else is the unknown type, without an error.
  EXPECT_EQ(scheme.GetDiskType(), EVhdxDiskType::unknown);
  EXPECT_THAT(scheme.GetRuns(), ElementsAre(0u, 1u));
  EXPECT_THAT(scheme.ToString(), HasSubstr(":unknown:2:0:1"));
}

TEST(VhdxScheme, ABlockMapBecomesAlternatingRunsStartingWithAllocated) {
  struct row_t {
    std::vector<std::uint8_t> map;
    std::vector<std::uint32_t> runs;
  };
  const row_t rows[] = {
      {{0, 0, 1, 1, 1, 0}, {0, 2, 3, 1}},
      {{1, 1, 1, 1}, {4}},
      {{1, 0, 1}, {1, 1, 1}},
      {{0}, {0, 1}},
      {{}, {}},
      {{1, 2, 255, 0}, {3, 1}},
  };
  for (const auto& row : rows) {
    const CVhdxScheme scheme(row.map, 1048576, row.map.size() * 1048576, 512, 512, vhdx_guid_t(), EVhdxDiskType::dynamic);
    EXPECT_EQ(scheme.GetRuns(), row.runs);
    EXPECT_EQ(scheme.GetBlockCount(), row.map.size());
  }
}

TEST(VhdxScheme, UnusableCapacitiesAndBlockSizesAreCorrectedWithAWarning) {
  struct row_t {
    std::uint64_t capacity, blockSize, sector;
    std::uint64_t usedCapacity, usedBlockSize;
    bool capacityWarning, blockWarning;
  };
  const row_t rows[] = {
      {1000000, 1048576, 512, 1000448, 1048576, true, false},
      {1048576, 3145728, 512, 1048576, 33554432, false, true},
      {1048576, 536870912, 512, 1048576, 33554432, false, true},
      {1048576, 0, 4096, 1048576, 33554432, false, true},
      {4097, 268435456, 4096, 8192, 268435456, true, false},
      {1073741824, 1048576, 4096, 1073741824, 1048576, false, false},
  };
  for (const auto& row : rows) {
    const CVhdxScheme scheme({1}, row.blockSize, row.capacity, row.sector, 4096, vhdx_guid_t(), EVhdxDiskType::fixed);
    log_capture_t log;
    EXPECT_EQ(scheme.GetCapacity(), row.usedCapacity);
    EXPECT_EQ(scheme.GetPayloadBlockSize(), row.usedBlockSize);
    EXPECT_EQ(log.text().find("Incorrect disk capacity (aligned to logic sector size)") != std::string::npos,
              row.capacityWarning)
        << row.capacity;
    EXPECT_EQ(log.text().find("Incorrect payload block size (fixed to default 32Mb)") != std::string::npos,
              row.blockWarning)
        << row.blockSize;
  }
}

TEST(VhdxScheme, ALogicalSectorSizeOfZeroIsRefusedWhenTheSchemeIsUsed) {
  CVhdxScheme scheme;
  scheme.FromString("{v7.0}:1048576:1048576:1:0:4096:{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}:fixed:1:1");
  try {
    scheme.GetCapacity();
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Logical sector size 0 is not supported."));
  }
}

}  // namespace vhdx_scheme_test
