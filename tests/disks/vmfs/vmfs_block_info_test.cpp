// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_block_info.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/xml/xml_document.h"
#include "tests/support/exception_text.h"

namespace vmfs_block_info_tests {

using disklib::vmfs_san::DiskBlockInfo;
using disklib::vmfs_san::LoadDiskBlockInfo;
using disklib::vmfs_san::lvid_t;
using testing::HasSubstr;

// Checks how the XML block map of a disk becomes a DiskBlockInfo and how its LVID texts map to
// bytes. Document and Extent assemble the XML from strings, so a test can put a malformed number
// or leave out a node at any place, and Load parses the text and converts it. One test pins the
// two text forms of an LVID, one a good document with odd but accepted spellings, and the last
// pairs damaged documents with the messages they must give.
const lvid_t kWorkedLvid = {0x3a, 0xd1, 0x8b, 0x4d, 0x6e, 0x5b, 0x3f, 0x6f,
                            0xc4, 0x26, 0x00, 0x1b, 0x21, 0x85, 0x7b, 0x66};

std::string Document(const std::string& maps, const std::string& head = "<size>1048576</size>"
                                                                        "<granularity>512</granularity>"
                                                                        "<minBlockSize>1024</minBlockSize>") {
  return "<HostDiskManagerLeaseInfo><blockInfo>" + head + maps + "</blockInfo></HostDiskManagerLeaseInfo>";
}

// Takes texts, not numbers, so that signs, blanks and garbage reach the parser unchanged.
std::string Extent(const std::string& lazy, const std::string& logical, const std::string& physical,
                   const std::string& length, const std::string& readOnly) {
  return "<extent><lazyZero>" + lazy + "</lazyZero><logicalStart>" + logical + "</logicalStart><physicalStart>" +
         physical + "</physicalStart><length>" + length + "</length><readOnly>" + readOnly + "</readOnly></extent>";
}

std::shared_ptr<DiskBlockInfo> Load(const std::string& text) { return LoadDiskBlockInfo(xml::document_t::parse(text)); }

TEST(VmfsLvidText, DocumentFormGivesTheBytesAndTheMessageForm) {
  // The first two groups are 32-bit and the third 16-bit, each stored lowest byte first: 4d8bd13a
  // becomes 3a d1 8b 4d and 26c4 becomes c4 26. The last six bytes keep their order.
  EXPECT_EQ(disklib::vmfs_san::LvidFromDocumentText("4d8bd13a-6f3f5b6e-26c4-001b21857b66"), kWorkedLvid);
  // The message form splits the same bytes differently: 6e 5b 3f 6f is shown as two 16-bit
  // numbers, 5b6e-6f3f, and c4 26 is shown in stored order.
  EXPECT_EQ(disklib::vmfs_san::LvidToText(kWorkedLvid), "{4d8bd13a-5b6e-6f3f-c426-001b21857b66}");
  // One digit short, the right length with letters that are not hexadecimal, far too short, and
  // empty.
  for (const std::string bad : {"4d8bd13a-6f3f5b6e-26c4-001b21857b6", "4d8bd13a-6f3f5b6e-26c4-001b21857bzz", "x", ""})
    // The Windows build's message leads with the system's own text.
    EXPECT_THAT(testsupport::what_of([&] { disklib::vmfs_san::LvidFromDocumentText(bad); }),
                HasSubstr("Failed to convert string ["))
        << bad;
}

TEST(VmfsBlockMap, LoadsGroupsInOrderAndPassesZeroMapsOver) {
  const auto info = Load(Document(
      "<map><element>LVID:4d8bd13a-6f3f5b6e-26c4-001b21857b66/anything/else</element>" +
      Extent("false", "0", "2097152", "65536", "true") + Extent("TRUE", " 65536", "+4096", "512", "0") +
      "</map><map><element>&lt;ZERO&gt;/00000</element>" + Extent("false", "1", "2", "3", "false") +
      "</map><map><element>LVID:00000001-00000002-0003-000000000004/</element></map>"));
  EXPECT_EQ(info->size, 1048576);
  EXPECT_EQ(info->granularity, 512);
  EXPECT_EQ(info->minBlockSize, 1024);
  // Three maps give two groups: the zero map is dropped together with its extent, while the last
  // map counts although it has no extents.
  ASSERT_EQ(info->extent_groups.size(), 2u);
  const auto& first = info->extent_groups[0];
  EXPECT_EQ(first.lvid, kWorkedLvid);
  ASSERT_EQ(first.extents.size(), 2u);
  EXPECT_FALSE(first.extents[0].lazyZero);
  EXPECT_TRUE(first.extents[0].readOnly);
  EXPECT_EQ(first.extents[0].logicalStart, 0);
  EXPECT_EQ(first.extents[0].physicalStart, 2097152);
  EXPECT_EQ(first.extents[0].length, 65536);
  // "TRUE" and "0" are accepted as booleans, and the leading blank of " 65536" and the plus of
  // "+4096" are accepted in numbers.
  EXPECT_TRUE(first.extents[1].lazyZero);
  EXPECT_FALSE(first.extents[1].readOnly);
  EXPECT_EQ(first.extents[1].logicalStart, 65536);
  EXPECT_EQ(first.extents[1].physicalStart, 4096);
  const lvid_t second = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 4};
  EXPECT_EQ(info->extent_groups[1].lvid, second);
  EXPECT_TRUE(info->extent_groups[1].extents.empty());
}

TEST(VmfsBlockMap, DamagedDocumentsFailWithTheirTexts) {
  // In each case, first is the text that names the cause, and inMap tells whether the error arose
  // inside a map element and so must also carry the mapping message. The near misses matter: four
  // zeros after the zero mark instead of five, an LVID without its closing slash, and a slash
  // right after the colon, which leaves an empty identifier.
  struct {
    std::string document;
    std::string first;
    bool inMap;
  } cases[] = {
      {Document("<map><element>&lt;ZERO&gt;/0000</element></map>"), "Unknown element format: '<ZERO>/0000'", true},
      {Document("<map><element>LVID:4d8bd13a-6f3f5b6e-26c4-001b21857b66</element></map>"),
       "Invalid LVID string: 'LVID:4d8bd13a-6f3f5b6e-26c4-001b21857b66'.", true},
      {Document("<map><element>LVID:/4d8bd13a-6f3f5b6e-26c4-001b21857b66</element></map>"),
       "Failed to convert string [] to UUID.", true},
      {Document("<map><element>LVID:4d8bd13a-6f3f5b6e-26c4-001b21857b66/</element>" +
                Extent("false", "x0", "0", "0", "false") + "</map>"),
       "Cannot convert string value to signed integer. Given string: [x0].", true},
      {Document("<map><element>LVID:4d8bd13a-6f3f5b6e-26c4-001b21857b66/</element><extent/></map>"),
       "There is no node with the specified name: [lazyZero].", true},
      {Document("", "<size>1</size><granularity>1</granularity>"),
       "There is no node with the specified name: [minBlockSize].", false},
      {"<HostDiskManagerLeaseInfo/>", "There is no node with the specified name: [blockInfo].", false},
  };
  for (const auto& c : cases) {
    const std::string all = testsupport::what_of([&] { Load(c.document); });
    EXPECT_THAT(all, HasSubstr(c.first)) << c.document;
    EXPECT_EQ(all.find("Failed to load mapping.") != std::string::npos, c.inMap) << all;
  }
}

}  // namespace vmfs_block_info_tests
