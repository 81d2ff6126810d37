// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacierfs/glacierfs_path.h"

#include "cloud/path_attrs.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/xml/xml_document.h"
#include "fs/path_factory.h"

namespace fslib::amazon_glacier_restfs {

namespace {

constexpr std::size_t kPrefixLength = sizeof(kAmazonGlacierRestApiPathPrefix) - 1;

// The document behind the prefix; the prefix is matched without regard to case.
xml::node_t ParseBody(const std::string& path, const std::string& elementName) {
  if (!IsFsBackendPath(path, fs_backend_t::glacier))
    throw exc::runtime_exc_t("Invalid Amazon Glacier Rest API path prefix");
  const xml::document_t document = xml::document_t::parse(path.substr(kPrefixLength));
  return xml::node_t(document).get_child(elementName);
}

std::string WriteBody(const xml::document_t& document) {
  return kAmazonGlacierRestApiPathPrefix + document.to_string();
}

[[noreturn]] void RethrowSerializeFailure(const char* format, const amazon_glacier_restfs_path_t& path,
                                          const std::exception& e) {
  exc::rethrow_with_trace(format, util::guid_to_astr(path.client_id), path.vault_name,
                          AmazonGlacierPathTypeToString(path.type), path.target_id, e);
}

}  // namespace

std::string AmazonGlacierPathTypeToString(EAmazonGlacierPathType type) {
  switch (type) {
    case EAmazonGlacierPathType::upload:
      return "upload";
    case EAmazonGlacierPathType::download:
      return "download";
    case EAmazonGlacierPathType::remove:
      return "delete";
  }
  return "UnknownAmazonGlacierPathType (" + std::to_string(static_cast<std::int32_t>(type)) + ")";
}

EAmazonGlacierPathType AmazonGlacierPathTypeFromString(const std::string& text) {
  if (text == "upload") return EAmazonGlacierPathType::upload;
  if (text == "download") return EAmazonGlacierPathType::download;
  if (text == "delete") return EAmazonGlacierPathType::remove;
  throw exc::runtime_exc_t("Incorrect EAmazonGlacierPathType string value = '%1'", text);
}

amazon_glacier_restfs_path_t ParseAmazonGlacierRestApiPath(const std::string& path, bool allowPartial) {
  try {
    const xml::node_t element = ParseBody(path, "path");
    amazon_glacier_restfs_path_t result;
    result.client_id = element.get_attr_guid("client_id");
    result.vault_name = element.get_attr("vault_name");
    if (!element.find_attr("target_id", result.target_id) && !allowPartial)
      throw exc::runtime_exc_t("Required attribute 'target_id' is not set");
    std::string type = "upload";
    if (!element.find_attr("type", type) && !allowPartial)
      throw exc::runtime_exc_t("Required attribute 'type' is not set");
    path_attrs::upload_state_t state = path_attrs::ReadUploadState(element);
    result.multipart_upload_id = std::move(state.multipart_upload_id);
    result.next_part = state.next_part;
    result.bytes_offset = state.bytes_offset;
    result.target_descr = path_attrs::ReadOptionalText(element, "target_descr");
    result.progress_prefix = std::move(state.progress_prefix);
    result.type = AmazonGlacierPathTypeFromString(type);
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse Amazon Glacier Rest API path: [%1]", path, e);
  }
}

std::string SerializeAmazonGlacierRestApiPath(const amazon_glacier_restfs_path_t& path) {
  try {
    xml::document_t document;
    xml::node_t element = xml::node_t(document).add_child("path");
    element.set_attr("client_id", path.client_id);
    element.set_attr("vault_name", path.vault_name);
    element.set_attr("type", AmazonGlacierPathTypeToString(path.type));
    element.set_attr("target_id", path.target_id);
    if (!path.target_descr.empty()) element.set_attr("target_descr", path.target_descr);
    path_attrs::WriteUploadState(element,
                                 {path.multipart_upload_id, path.next_part, path.bytes_offset, path.progress_prefix});
    return WriteBody(document);
  } catch (const std::exception& e) {
    RethrowSerializeFailure(
        "Failed to serialize to XML an Amazon Glacier Rest API path: [client_id: %1] [vault_name: %2] [type: %3] "
        "[target_id: %4]",
        path, e);
  }
}

amazon_glacier_restfs_path_t ParseAmazonGlacierRestApiShortPath(const std::string& path) {
  try {
    const xml::node_t element = ParseBody(path, "s");
    amazon_glacier_restfs_path_t result;
    result.vault_name = element.get_attr("v");
    result.target_id = element.get_attr("i");
    result.type = EAmazonGlacierPathType::download;
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse Amazon Glacier Rest API short path: [%1]", path, e);
  }
}

std::string SerializeAmazonGlacierRestApiShortPath(const amazon_glacier_restfs_path_t& path) {
  try {
    xml::document_t document;
    xml::node_t element = xml::node_t(document).add_child("s");
    element.set_attr("v", path.vault_name);
    element.set_attr("i", path.target_id);
    return WriteBody(document);
  } catch (const std::exception& e) {
    RethrowSerializeFailure(
        "Failed to serialize to short XML an Amazon Glacier Rest API path: [client_id: %1] [vault_name: %2] "
        "[type: %3] [target_id: %4]",
        path, e);
  }
}

}  // namespace fslib::amazon_glacier_restfs
