// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_san_path.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_path_name.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"

namespace disklib::vmfs_san {
namespace {

xml::document_t LoadBlockMapDocument(const std::string& path) {
  try {
    const std::filesystem::path name = util::fs_path_from_utf8(path);
    std::ifstream stream(name, std::ios::in | std::ios::binary);
    std::error_code error;
    // The overload with an error code does not throw; a failed query is caught by the test below,
    // before any content is read.
    const auto size = std::filesystem::file_size(name, error);
    if (!stream.is_open() || error || size > kMaxBlockMapDocumentSize) throw exc::runtime_exc_t("unreadable");
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) throw exc::runtime_exc_t("unreadable");
    return xml::document_t::parse(text.str());
  } catch (const std::exception&) {
    // Replaces whatever went wrong, "unreadable" included, with one message.
    throw exc::runtime_exc_t("Failed to parse block info XML document.");
  }
}

}  // namespace

const std::string& GetVmfsSanPathPrefix() {
  static const std::string kPrefix = "vmfssan://";
  return kPrefix;
}

bool IsVmfsSanPath(const std::string& text) {
  const std::string& prefix = GetVmfsSanPathPrefix();
  return text.size() >= prefix.size() && util::str_is_equal_no_case(text.substr(0, prefix.size()), prefix);
}

vmfs_san_path_spec_t ParseVmfsSanPath(const std::string& text) {
  try {
    if (!IsVmfsSanPath(text)) throw exc::runtime_exc_t("Invalid VmfsSan path: '%1'.", text);
    const auto document = xml::document_t::parse(text.substr(GetVmfsSanPathPrefix().size()));
    const xml::node_t top = xml::node_t(document).find_child("vmfssan");
    if (top.is_null() || !top.is_element()) throw exc::runtime_exc_t("!pVmfsSanXmlElement");
    vmfs_san_path_spec_t spec;
    spec.block_info = LoadDiskBlockInfo(LoadBlockMapDocument(top.get_attr("path")));
    const xml::node_t extents = top.get_child("datastoreExtents");
    top.find_attr_bool("isAsyncRwModeEnabled", spec.async);
    // Children with other names are skipped. Without any extent the device list stays empty, and
    // the disk's constructor then fails at the first extent group.
    for (xml::node_t child = extents.first_child_element(); !child.is_null();
         child = extents.next_sibling_element(child))
      if (child.get_name() == "extent") spec.extent_devices.push_back(child.get_attr("name"));
    return spec;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("DiskLib: failed to parse vmfs san path '%1'.", text, e);
  }
}

}  // namespace disklib::vmfs_san
