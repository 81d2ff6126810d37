// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3fs/s3fs_path.h"

#include "cloud/path_attrs.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/xml/xml_document.h"
#include "fs/path_factory.h"

namespace fslib::amazons3restfs {

namespace {

// Converts between path texts and amazons3restfs_path_t, in a full and a short form. Both share
// the prefix and differ in element and attribute names, so ParseBody and WriteBody hold what is
// common, and each form needs its own parser. Failures inside a conversion are rethrown with the
// path or its coordinates in the message. The length leaves out the terminating zero that sizeof
// counts: 21 - 1 = 20 characters.
constexpr std::size_t kPrefixLength = sizeof(kAmazonS3RestApiPathPrefix) - 1;

// The document behind the prefix; the prefix is matched without regard to case.
xml::node_t ParseBody(const std::string& path, const std::string& elementName) {
  // Must come before substr: a text shorter than the prefix would make substr throw its own
  // out-of-range error, and a foreign prefix would be cut off as if it were this one.
  if (!IsFsBackendPath(path, fs_backend_t::s3)) throw exc::runtime_exc_t("Invalid Amazon S3 Rest API path prefix");
  const xml::document_t document = xml::document_t::parse(path.substr(kPrefixLength));
  return xml::node_t(document).get_child(elementName);
}

// Writes the prefix in its one fixed spelling, so a path parsed with another letter case is
// normalised when it is serialized again.
std::string WriteBody(const xml::document_t& document) { return kAmazonS3RestApiPathPrefix + document.to_string(); }

}  // namespace

amazons3restfs_path_t ParseAmazonS3RestApiPath(const std::string& path, bool allowPartial) {
  try {
    const xml::node_t element = ParseBody(path, "path");
    amazons3restfs_path_t result;
    result.client_id = element.get_attr_guid("client_id");
    result.bucket = element.get_attr("bucket");
    // find_attr runs first so that the object is filled in whenever it is there, even with
    // allowPartial; the flag only decides whether its absence is an error.
    if (!element.find_attr("object", result.object) && !allowPartial)
      throw exc::runtime_exc_t("Required attribute 'object' is not set");
    path_attrs::upload_state_t state = path_attrs::ReadUploadState(element);
    result.multipart_upload_id = std::move(state.multipart_upload_id);
    result.next_part = state.next_part;
    result.bytes_offset = state.bytes_offset;
    result.progress_prefix = std::move(state.progress_prefix);
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse Amazon S3 Rest API path: [%1]", path, e);
  }
}

std::string SerializeAmazonS3RestApiPath(const amazons3restfs_path_t& path) {
  try {
    xml::document_t document;
    xml::node_t element = xml::node_t(document).add_child("path");
    element.set_attr("client_id", path.client_id);
    element.set_attr("bucket", path.bucket);
    element.set_attr("object", path.object);
    path_attrs::WriteUploadState(element,
                                 {path.multipart_upload_id, path.next_part, path.bytes_offset, path.progress_prefix});
    return WriteBody(document);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to serialize to XML an Amazon S3 Rest API path: [client_id: %1] [bucket: %2] [object: %3]",
        util::guid_to_astr(path.client_id), path.bucket, path.object, e);
  }
}

// The client id and the upload state keep their defaults, so the caller has to supply the client
// id before the result can be used to pick a client.
amazons3restfs_path_t ParseAmazonS3RestApiShortPath(const std::string& path) {
  try {
    const xml::node_t element = ParseBody(path, "s");
    amazons3restfs_path_t result;
    result.bucket = element.get_attr("b");
    result.object = element.get_attr("o");
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse Amazon S3 Rest API short path: [%1]", path, e);
  }
}

std::string SerializeAmazonS3RestApiShortPath(const amazons3restfs_path_t& path) {
  try {
    xml::document_t document;
    xml::node_t element = xml::node_t(document).add_child("s");
    element.set_attr("b", path.bucket);
    element.set_attr("o", path.object);
    return WriteBody(document);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to serialize to short XML an Amazon S3 Rest API path: [client_id: %1] [bucket: %2] [object: %3]",
        util::guid_to_astr(path.client_id), path.bucket, path.object, e);
  }
}

}  // namespace fslib::amazons3restfs
