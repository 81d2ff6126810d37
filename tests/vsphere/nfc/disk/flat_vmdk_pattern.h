// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace flat_vmdk_test {

// The flat descriptor text as the layout gives it, a regular expression:
// the random content id and uuid as patterns, `name` as given (escape its
// dots to match them alone).
inline std::string ExpectedPattern(const std::string& name, std::uint64_t sectors, std::uint64_t cylinders,
                                   std::uint64_t heads, std::uint64_t sectorsPerTrack) {
  const std::string hex8 = "[0-9a-f]{2}( [0-9a-f]{2}){7}";
  return "#Disk DescriptorFile\n"
         "version=1\n"
         "CID=[0-9a-f]{8}\n"
         "parentCID=ffffffff\n"
         "createType=\"vmfs\"\n"
         "\n"
         "# Extent description\n"
         "RW " +
         std::to_string(sectors) + " VMFS \"" + name +
         "\" 0\n"
         "\n"
         "# The Disk Data Base\n"
         "#DDB\n"
         "\n"
         "ddb.virtualHWVersion = \"4\"\n"
         "ddb.toolsVersion = \"6531\"\n"
         "ddb.uuid = \"" +
         hex8 + "-" + hex8 +
         "\"\n"
         "ddb.geometry.cylinders = \"" +
         std::to_string(cylinders) +
         "\"\n"
         "ddb.geometry.heads = \"" +
         std::to_string(heads) +
         "\"\n"
         "ddb.geometry.sectors = \"" +
         std::to_string(sectorsPerTrack) +
         "\"\n"
         "ddb.adapterType = \"lsilogic\"\n";
}

}  // namespace flat_vmdk_test
