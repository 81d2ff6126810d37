// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/cloud_data_block_path.h"

#include "core/exc/rethrow.h"
#include "core/xml/xml_document.h"

namespace stglib::shared {

namespace {

// Converts a cloud block location to and from one text string. Writing produces the XML form,
// while reading accepts that form or a bare path, with find_cloud_path_element deciding between
// them. A null handle from it means a bare path and is not an error.
constexpr const char* kCloudPathElement = "CloudDataBlockPath";
constexpr const char* kCloudPathAttr = "Path";
constexpr const char* kCloudVersionAttr = "VersionId";

// The top-level element of the XML form, or a null handle when the text
// is not that form.
xml::node_t find_cloud_path_element(const std::string& text) {
  // This cheap test keeps ordinary paths away from the XML parser. A path that happens to contain
  // the element name goes on to the parser, and a parse failure there still makes it a bare path.
  if (text.find(kCloudPathElement) == std::string::npos) return xml::node_t();
  try {
    const xml::document_t document = xml::document_t::parse(text);
    const xml::node_t element = xml::node_t(document).find_child(kCloudPathElement);
    if (element.is_null() || !element.is_element()) return xml::node_t();
    return element;
  } catch (const std::exception&) {
    return xml::node_t();
  }
}

}  // namespace

std::string SerializeCloudDataBlockPath(const SCloudDataBlockPath& location) {
  try {
    xml::document_t document;
    xml::node_t element = xml::node_t(document).add_child(kCloudPathElement);
    element.set_attr(kCloudPathAttr, location.path);
    element.set_attr(kCloudVersionAttr, location.versionId);
    return document.to_string();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize cloud datablock path. Path: [%1], Version: [%2]", location.path,
                            location.versionId, e);
  }
}

SCloudDataBlockPath DeserializeCloudDataBlockPath(const std::string& text) {
  try {
    const xml::node_t element = find_cloud_path_element(text);
    // A text such as "/a/b" gives the path "/a/b" and an empty version id.
    if (element.is_null()) return SCloudDataBlockPath{text, std::string()};
    // Read outside the helper's catch, so a missing attribute is reported instead of turning the
    // XML text into a path.
    return SCloudDataBlockPath{element.get_attr(kCloudPathAttr), element.get_attr(kCloudVersionAttr)};
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize cloud datablock path from string [%1]", text, e);
  }
}

}  // namespace stglib::shared
