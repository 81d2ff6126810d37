// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_block_info.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/guid_platform.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "logging/channels.h"

namespace disklib::vmfs_san {
namespace {

// Turns a parsed block-map document into a DiskBlockInfo and converts volume identifiers between
// document text, 16 bytes and GUID text. LoadDiskBlockInfo walks the map elements, skips zero maps
// and hands the others to LoadGroup, which makes one extent group of each. Ranges are stored as
// read; CVmfsSanDisk checks them later. The bytes LvidFromDocumentText builds are the key by which
// the disk finds a group's device, so their order must match what ReadVmfsVolumeInfo copies from
// the volume.
constexpr const char* kLvidPrefix = "LVID:";

std::int64_t ReadInteger(const xml::node_t& parent, const std::string& name) {
  return util::str_to_int64(parent.get_child(name).get_text());
}

bool ReadBool(const xml::node_t& parent, const std::string& name) {
  return util::str_to_bool(parent.get_child(name).get_text());
}

// Looks at direct children in document order. No match gives an empty vector, so a map without
// extents still yields a group, whose device the disk will open.
std::vector<xml::node_t> ChildElements(const xml::node_t& parent, const std::string& name) {
  std::vector<xml::node_t> found;
  for (xml::node_t child = parent.first_child_element(); !child.is_null(); child = parent.next_sibling_element(child))
    if (child.get_name() == name) found.push_back(child);
  return found;
}

// The LVID text of an "LVID:" element: between the first ":" and the first "/".
std::string LvidTextOfElement(const std::string& element) {
  const auto colon = element.find(':');
  const auto slash = element.find('/');
  // A slash before the colon is refused because the length slash - colon - 1 would wrap.
  if (colon == std::string::npos || slash == std::string::npos || slash < colon)
    throw exc::runtime_exc_t("Invalid LVID string: '%1'.", element);
  return element.substr(colon + 1, slash - colon - 1);
}

SVmfsExtentGroup LoadGroup(const xml::node_t& map, const std::string& element) {
  SVmfsExtentGroup group;
  group.lvid = LvidFromDocumentText(LvidTextOfElement(element));
  for (const auto& extent : ChildElements(map, "extent")) {
    SVmfsExtentRecord record;
    record.lazyZero = ReadBool(extent, "lazyZero");
    record.logicalStart = ReadInteger(extent, "logicalStart");
    record.physicalStart = ReadInteger(extent, "physicalStart");
    record.length = ReadInteger(extent, "length");
    record.readOnly = ReadBool(extent, "readOnly");
    group.extents.push_back(record);
  }
  return group;
}

}  // namespace

lvid_t LvidFromDocumentText(const std::string& text) {
  // The document leaves out the dash between the UUID's second and third fields.
  const std::string uuid = text.size() >= 13 ? text.substr(0, 13) + "-" + text.substr(13) : text;
  util::guid_platform::bytes_t rfc{};
  util::guid_platform::Parse(uuid, uuid, rfc);
  // Each little-endian field is reversed, the second and third UUID fields together as one u32:
  // "4d8bd13a-6f3f5b6e-26c4" becomes 3a d1 8b 4d, 6e 5b 3f 6f, c4 26.
  return lvid_t{rfc[3], rfc[2], rfc[1], rfc[0], rfc[7], rfc[6], rfc[5],  rfc[4],
                rfc[9], rfc[8], rfc[10], rfc[11], rfc[12], rfc[13], rfc[14], rfc[15]};
}

std::string LvidToText(const lvid_t& b) {
  char text[40];
  // The 38 characters and the terminator fit the 40 bytes.
  std::snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::shared_ptr<DiskBlockInfo> LoadDiskBlockInfo(const xml::document_t& document) {
  try {
    const xml::node_t blockInfo = xml::node_t(document).get_child("HostDiskManagerLeaseInfo").get_child("blockInfo");
    auto info = std::make_shared<DiskBlockInfo>();
    info->size = ReadInteger(blockInfo, "size");
    info->granularity = ReadInteger(blockInfo, "granularity");
    info->minBlockSize = ReadInteger(blockInfo, "minBlockSize");
    for (const auto& map : ChildElements(blockInfo, "map")) {
      try {
        const std::string element = map.get_child("element").get_text();
        // Must come before the prefix test, which would refuse a zero map as an unknown format.
        if (element == kZeroMapElement) continue;
        if (element.rfind(kLvidPrefix, 0) != 0) throw exc::runtime_exc_t("Unknown element format: '%1'", element);
        info->extent_groups.push_back(LoadGroup(map, element));
      } catch (const std::exception& e) {
        // One damaged map ends the whole load; the outer handler logs the error with this text
        // added.
        exc::rethrow_with_trace("Failed to load mapping.", e);
      }
    }
    return info;
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("Failed to unserialize disk block info.", e);
    throw;
  }
}

}  // namespace disklib::vmfs_san
