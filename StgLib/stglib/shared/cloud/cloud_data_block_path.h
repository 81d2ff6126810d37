// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace stglib::shared {

// Where a data block lies as an object of a cloud object store: the
// object's path and, where the store keeps versions, its version id
// (empty otherwise).
struct SCloudDataBlockPath {
  std::string path;
  std::string versionId;
};

// The text form: one XML element <CloudDataBlockPath Path="..." VersionId="..."/>
// without declaration. Failures carry the trace line
// "Failed to serialize cloud datablock path. Path: [%1], Version: [%2]".
std::string SerializeCloudDataBlockPath(const SCloudDataBlockPath& location);
// Reads the text form; a text without a readable top-level element
// "CloudDataBlockPath" is the older form, the whole text being the path.
// Only an element that lacks an attribute fails, with the trace line
// "Failed to deserialize cloud datablock path from string [%1]".
SCloudDataBlockPath DeserializeCloudDataBlockPath(const std::string& text);

}  // namespace stglib::shared
