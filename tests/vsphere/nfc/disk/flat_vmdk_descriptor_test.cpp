// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/flat_vmdk_descriptor.h"

#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/disk/flat_vmdk_pattern.h"

namespace flat_vmdk_descriptor_test {

using nfc::disk::flat_vmdk_descriptor_t;

using flat_vmdk_test::ExpectedPattern;

std::string Compose(const std::string& name, std::uint64_t size) {
  const auto bytes = flat_vmdk_descriptor_t(name, size).compose();
  return std::string(bytes->begin(), bytes->end());
}

TEST(FlatVmdkDescriptor, TextFollowsTheLayoutForEachSize) {
  struct case_t {
    std::uint64_t size;
    std::uint64_t sectors, cylinders, heads, sectorsPerTrack;
  };
  const case_t cases[] = {
      {1048576, 2048, 32, 1, 63}, {32256, 63, 1, 1, 63},  // below 64 sectors: one track of all sectors
      {32768, 64, 1, 1, 63},      {512, 1, 1, 1, 1},     {2199021158400, 4294963200, 68174019, 1, 63},
  };
  for (const auto& c : cases) {
    const std::string text = Compose("a-flat.bin", c.size);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(ExpectedPattern("a-flat.bin", c.sectors, c.cylinders, c.heads, c.sectorsPerTrack))))
        << c.size << "\n"
        << text;
  }
}

TEST(FlatVmdkDescriptor, ExtentPathGoesInUnchanged) {
  const std::string text = Compose("dir/x y\"z.bin", 1024);
  EXPECT_NE(text.find("RW 2 VMFS \"dir/x y\"z.bin\" 0\n"), std::string::npos) << text;
}

TEST(FlatVmdkDescriptor, FreshIdsForEveryDescriptor) {
  const std::regex ids("[\\s\\S]*\nCID=([0-9a-f]{8})\n[\\s\\S]*ddb.uuid = \"([^\"]*)\"\n[\\s\\S]*");
  std::smatch first, second;
  const std::string a = Compose("e", 512), b = Compose("e", 512);
  ASSERT_TRUE(std::regex_match(a, first, ids));
  ASSERT_TRUE(std::regex_match(b, second, ids));
  EXPECT_NE(first[1].str(), second[1].str());
  EXPECT_NE(first[2].str(), second[2].str());
}

TEST(FlatVmdkDescriptor, SizeOffTheSectorsFailsUnderTheComposeLine) {
  EXPECT_EQ(testsupport::first_msg_of([] { Compose("e.bin", 1000); }),
            "Specified disk size is not multiple of sector size. Disk size: [1000].");
  const std::string what = testsupport::what_of([] { Compose("e.bin", 1000); });
  EXPECT_NE(what.find("Unable to compose flat VMDK descriptor. Extent path: [e.bin]. Extent size: [1000]."),
            std::string::npos)
      << what;
}

}  // namespace flat_vmdk_descriptor_test
