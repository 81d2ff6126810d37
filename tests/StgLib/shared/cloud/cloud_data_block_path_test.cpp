// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/cloud_data_block_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using testsupport::what_of;

// Checks the text form of a cloud block location in both directions. A path and a version are
// written as the attributes of one XML element, and the reader accepts either that element or a
// bare path.
TEST(CloudDataBlockPathTest, TextFormIsOneElementWithPathThenVersion) {
  EXPECT_EQ(SerializeCloudDataBlockPath({"/bk/BlockStore/a&b", "v<1>"}),
            "<CloudDataBlockPath Path=\"/bk/BlockStore/a&amp;b\" VersionId=\"v&lt;1&gt;\" />");
}

TEST(CloudDataBlockPathTest, WrittenPathsReadBack) {
  // The cases cover an empty version, a fully empty location, and quotes that would end an
  // attribute early if they were not escaped.
  const SCloudDataBlockPath cases[] = {{"/a/b", "3HL4kqtJlcpXroDTDmJ"}, {"/a/b", ""}, {"", ""}, {"x\"y'z", "v"}};
  for (const auto& location : cases) {
    const SCloudDataBlockPath read = DeserializeCloudDataBlockPath(SerializeCloudDataBlockPath(location));
    EXPECT_EQ(read.path, location.path);
    EXPECT_EQ(read.versionId, location.versionId);
  }
}

TEST(CloudDataBlockPathTest, TextsWithoutAReadableElementArePlainPaths) {
  // The second text contains the element name without being XML, and the third has it only as an
  // attribute name, so finding the name in the text is not enough to treat it as a location.
  const std::string cases[] = {
      "/bk/BlockStore/{x}/ab/abcd",
      "CloudDataBlockPath but not xml <",
      "<Other CloudDataBlockPath=\"1\" />",
      "",
  };
  for (const std::string& text : cases) {
    const SCloudDataBlockPath read = DeserializeCloudDataBlockPath(text);
    EXPECT_EQ(read.path, text);
    EXPECT_EQ(read.versionId, "");
  }
}

TEST(CloudDataBlockPathTest, ElementWithoutAnAttributeFails) {
  EXPECT_EQ(what_of([] { DeserializeCloudDataBlockPath("<CloudDataBlockPath VersionId=\"v\"/>"); }),
            "Attribute value is not specified. Attribute: [Path].\n--tr:Failed to deserialize cloud datablock path "
            "from string [<CloudDataBlockPath VersionId=\"v\"/>]");
}

}  // namespace
}  // namespace stglib::shared
