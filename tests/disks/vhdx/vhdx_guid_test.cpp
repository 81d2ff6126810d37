// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "disks/vhdx/vhdx_guid.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "tests/disks/vhdx/vhdx_test_support.h"

namespace vhdx_guid_test {

using disklib::vhdx::vhdx_guid_t;
namespace guids = disklib::vhdx::guids;
using testing::HasSubstr;

// Checks how GUIDs convert between text and stored bytes, that generated ones do not repeat, and
// how structure checksums treat their own field. The parsing test compares accepted spellings with
// this one byte array, and the same bytes must print back as the canonical text. The checksum test
// first proves the bitwise reference against a known value, then uses it to judge the library's
// result.
const std::uint8_t kBatBytes[16] = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                                    0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};

// The first three groups are stored with the low byte first, so 2dc27766 becomes 66 77 C2 2D,
// while the last eight bytes keep the order of the text.
TEST(VhdxGuid, TextFormsParseToTheImageByteLayout) {
  struct row_t {
    const char* text;
    bool valid;
  };
  const row_t rows[] = {
      {"{2dc27766-f623-4200-9d64-115e9bfd4a08}", true},
      {"{2DC27766-F623-4200-9D64-115E9BFD4A08}", true},
      {"2dc27766f62342009d64115e9bfd4a08", true},
      {"((2dc27766-f623-4200-9d64-115e9bfd4a08))", true},
      {"{2dc27766-f623-4200-9d64-115e9bfd4a0}", false},   // 31 digits
      {"{2dc27766-f623-4200-9d64-115e9bfd4a0g}", false},  // a letter beyond f
      {"", false},
  };
  for (const auto& row : rows) {
    // The constructor reports bad text by throwing, so each branch checks that the row expected
    // that outcome.
    try {
      const vhdx_guid_t guid(row.text);
      EXPECT_TRUE(row.valid) << row.text;
      EXPECT_EQ(std::memcmp(guid.bytes().data(), kBatBytes, 16), 0) << row.text;
    } catch (const std::exception& e) {
      EXPECT_FALSE(row.valid) << row.text;
      const std::string what = e.what();
      // The length test must come first: index 36, the last digit of a 38-character text, lies
      // outside the shorter rows. Only a full-length text gets as far as the bad character; the
      // others fail as a whole.
      if (std::string(row.text).size() == 38 && row.text[36] == 'g') {
        EXPECT_THAT(what, HasSubstr("vhdx_guid_t::ConvertToUint8(char): Incorrect hex-character"));
      } else {
        EXPECT_THAT(what, HasSubstr(std::string("vhdx_guid_t(astr): Failed to convert string '") + row.text +
                                    "' into guid"));
      }
    }
  }
  EXPECT_EQ(vhdx_guid_t::FromBytes(kBatBytes).ToString(), "{2dc27766-f623-4200-9d64-115e9bfd4a08}");
  EXPECT_EQ(vhdx_guid_t::ByteToHex(0xA7), "a7");
  // The constants must be written in canonical form, lower case with braces and dashes, or the
  // round trip would return different text.
  for (const char* constant : {guids::kBatRegion, guids::kMetadataRegion, guids::kFileParameters, guids::kVirtualDiskSize,
                               guids::kPage83, guids::kLogicalSectorSize, guids::kPhysicalSectorSize,
                               guids::kParentLocator, guids::kVhdxParentLocatorType})
    EXPECT_EQ(vhdx_guid_t(constant).ToString(), constant);
}

TEST(VhdxGuid, NewGuidsAreDistinctEvenWhenMadeInOneInstant) {
  std::set<vhdx_guid_t> seen;
  for (int i = 0; i < 20000; ++i) {
    const vhdx_guid_t guid = vhdx_guid_t::Generate();
    ASSERT_FALSE(guid.IsZero());
    // insert reports false for a GUID already in the set, and the assertion stops at the first
    // repeat.
    ASSERT_TRUE(seen.insert(guid).second) << "repeated after " << i << ": " << guid.ToString();
  }
  // The header's two write GUIDs, and a second image made at once.
  auto first = std::make_shared<disklib::vhdx::base::CVhdxFilePartition>(vhdx_test::make_file(1048576));
  auto second = std::make_shared<disklib::vhdx::base::CVhdxFilePartition>(vhdx_test::make_file(1048576));
  const auto a = disklib::vhdx::region::CVhdxHeader::Format(first, 1048576);
  const auto b = disklib::vhdx::region::CVhdxHeader::Format(second, 1048576);
  EXPECT_NE(a->GetFileWriteGuid(), a->GetDataWriteGuid());
  EXPECT_NE(a->GetDataWriteGuid(), b->GetDataWriteGuid());
  EXPECT_NE(a->GetFileWriteGuid(), b->GetFileWriteGuid());
}

TEST(VhdxChecksum, IsTheCastagnoliCrcWithTheFieldTakenAsZero) {
  const std::string check = "123456789";
  std::vector<std::uint8_t> bytes(check.begin(), check.end());
  // 0xE3069283 is the published CRC-32C check value for these nine digits.
  EXPECT_EQ(vhdx_test::crc32c_bitwise(bytes.data(), bytes.size()), 0xE3069283u);
  // The field's own bytes do not count.
  std::vector<std::uint8_t> structure(4096);
  // The pattern leaves nonzero bytes in the checksum field (124, 155, 186, 217 at offsets 4 to 7),
  // so counting them would change the result.
  for (std::size_t i = 0; i < structure.size(); ++i) structure[i] = static_cast<std::uint8_t>(i * 31);
  const std::uint32_t sealed = disklib::vhdx::VhdxChecksum(structure.data(), structure.size(), 4);
  vhdx_test::put32(structure, 4, 0xDEADBEEF);
  EXPECT_EQ(disklib::vhdx::VhdxChecksum(structure.data(), structure.size(), 4), sealed);
  // The reference knows nothing of a checksum field, so the field has to be zeroed before it runs.
  vhdx_test::put32(structure, 4, 0);
  EXPECT_EQ(sealed, vhdx_test::crc32c_bitwise(structure.data(), structure.size()));
}

}  // namespace vhdx_guid_test
