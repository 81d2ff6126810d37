// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3disk/s3_disk_path.h"

#include <cctype>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/xml/xml_document.h"

namespace disklib::amazon_s3 {

namespace {

// Converts the location of an S3 disk between its one-line text form and a struct. Parsing checks
// the prefix first and gives only the text behind it to the XML parser; building writes the same
// element and puts the prefix back in front. The length leaves out the terminating zero: 16 - 1 =
// 15 characters.
constexpr std::size_t kPrefixLength = sizeof(kAmazonS3DiskPathPrefix) - 1;
constexpr char kElement[] = "AmazonS3Disk";

bool HasPrefix(const std::string& path) {
  if (path.size() < kPrefixLength) return false;
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    // The casts keep tolower defined for bytes above 127, which a signed char would pass as
    // negative numbers.
    const auto a = static_cast<unsigned char>(path[i]);
    const auto b = static_cast<unsigned char>(kAmazonS3DiskPathPrefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

CAmazonS3DiskPath ParseDocument(const std::string& text) {
  // Parsed outside the try: malformed XML gains only the caller's message with the full path,
  // while a missing element or attribute gains both messages.
  const xml::document_t document = xml::document_t::parse(text);
  try {
    const xml::node_t element = xml::node_t(document).get_child(kElement);
    CAmazonS3DiskPath result;
    result.ClientId = element.get_attr_guid("ClientId");
    result.Bucket = element.get_attr("Bucket");
    result.Object = element.get_attr("Object");
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse CAmazonS3DiskPath from xml", e);
  }
}

}  // namespace

CAmazonS3DiskPath ParseAmazonS3DiskPath(const std::string& path) {
  try {
    if (!HasPrefix(path)) throw exc::runtime_exc_t("Incorrect path (prefix)");
    return ParseDocument(path.substr(kPrefixLength));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse CAmazonS3DiskPath from path: '%1'", path, e);
  }
}

std::string MakeAmazonS3DiskPath(const CAmazonS3DiskPath& path) {
  xml::document_t document;
  xml::node_t element = xml::node_t(document).add_child(kElement);
  element.set_attr("ClientId", path.ClientId);
  element.set_attr("Bucket", path.Bucket);
  element.set_attr("Object", path.Object);
  return kAmazonS3DiskPathPrefix + document.to_string();
}

}  // namespace disklib::amazon_s3
