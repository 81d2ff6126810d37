// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_path_spec.h"

#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"

namespace disklib::vddk {

namespace {

constexpr char kVddkPrefix[] = "vddk://";
constexpr char kHotAddPrefix[] = "hotadd://";
constexpr std::int32_t kDefaultVicPort = 443;
constexpr std::int32_t kDefaultDatastoreBlockSizeMb = 0;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  // The length test comes first, so a text shorter than the prefix is simply no match.
  return text.size() >= prefix.size() && util::str_is_equal_no_case(text.substr(0, prefix.size()), prefix);
}

// Every ";" ends a piece, so an empty piece between two of them stays while a
// trailing one adds nothing.
std::vector<std::string> SplitTransports(const std::string& seq) {
  // Example: "san;;nbd;" gives "san", "" and "nbd"; an empty text gives an empty list.
  std::vector<std::string> result;
  std::string piece;
  for (const char c : seq) {
    if (c == ';') {
      result.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) result.push_back(piece);
  return result;
}

// Read in 32 bits as the stored files always were: out-of-range values clamp.
std::int64_t ParseReadBufferSize(const std::string& text) {
  const std::int64_t value = util::str_to_int(text);
  // The type is spelled out because value and limits differ in width and would not deduce.
  // Example: 3000000000 becomes 2147483647.
  return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

void ReadViConn(const xml::node_t& element, vddk_path_spec_t& spec) {
  try {
    spec.name = element.get_attr("name");
    spec.authdPort = element.get_attr_int("authdPort");
    // Falls back to 443, whereas name and authdPort are read without a fallback.
    element.find_attr_int("vicPort", spec.vicPort, kDefaultVicPort);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("XML element is not initialized.", e);
  }
}

void ReadVmxPath(const xml::node_t& element, vmx_path_spec_t& vmx) {
  try {
    vmx.datacenterRef = element.get_attr("datacenterRef");
    vmx.datacenterInventoryPath = element.get_attr("datacenterInventoryPath");
    vmx.snapshotRef = element.get_attr("snapshotRef");
    vmx.datastoreName = element.get_attr("datastoreName");
    vmx.path = element.get_attr("path");
    vmx.vmRef = element.get_attr("vmRef");
    element.find_attr("biosUuid", vmx.biosUuid, std::string());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to parse VMX path.", e);
  }
}

void ReadVmdkPath(const xml::node_t& element, vddk_path_spec_t& spec) {
  try {
    spec.vmdk_datastore_name = element.get_attr("datastoreName");
    spec.vmdk_path = element.get_attr("path");
    element.find_attr_int("datastoreBlockSizeMb", spec.datastoreBlockSizeMb, kDefaultDatastoreBlockSizeMb);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to parse VMDK path.", e);
  }
}

void ReadTransports(const xml::node_t& element, vddk_path_spec_t& spec) {
  try {
    spec.transports = SplitTransports(element.get_attr("seq"));
    element.find_attr("nbdCompressionType", spec.nbdCompressionType, std::string());
    // Set explicitly when the attribute is not found, so the result does not rest on what the spec
    // held before.
    if (!element.find_attr_bool("asyncIo", spec.asyncIo)) spec.asyncIo = false;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to parse transports spec.", e);
  }
}

void ReadReadBuffer(const xml::node_t& element, vddk_path_spec_t& spec) {
  try {
    spec.read_buffer_size = ParseReadBufferSize(element.get_attr("size"));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to parse VDDK Read Buffer Size::", e);
  }
}

void ReadElements(const xml::node_t& top, vddk_path_spec_t& spec) {
  try {
    // The first element that fails ends the reading and leaves later fields at their defaults;
    // ParseVddkPath drops such a half-filled spec.
    ReadViConn(top.get_child("viConn"), spec);
    ReadVmxPath(top.get_child("vmxPath"), spec.vmx_path);
    ReadVmdkPath(top.get_child("vmdkPath"), spec);
    ReadTransports(top.get_child("transports"), spec);
    ReadReadBuffer(top.get_child("readBuffer"), spec);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse VDDK path elements.", e);
  }
}

}  // namespace

std::string vddk_path_spec_t::ToString() const {
  return kVddkPrefix + FormatDatastorePath(vmdk_datastore_name, vmdk_path);
}

const char* GetVddkPathPrefix() { return kVddkPrefix; }

bool IsVddkPath(const std::string& text) { return StartsWithNoCase(text, kVddkPrefix); }

vddk_path_spec_t ParseVddkPath(const std::string& text) {
  try {
    if (!IsVddkPath(text)) throw exc::runtime_exc_t("Invalid VDDK path [%1].", text);
    const xml::document_t document = xml::document_t::parse(text.substr(sizeof(kVddkPrefix) - 1));
    const xml::node_t top = xml::node_t(document).get_child("vddkConnSpec");
    vddk_path_spec_t spec;
    ReadElements(top, spec);
    return spec;
  } catch (const std::exception& e) {
    // No return follows, so this call must always throw.
    exc::rethrow_with_trace("DiskLib: Failed to parse VDDK path: [%1].", text, e);
  }
}

std::string FormatDatastorePath(const std::string& datastore, const std::string& path) {
  return "[" + datastore + "] " + path;
}

std::string JoinTransports(const std::vector<std::string>& transports) {
  std::string result;
  for (std::size_t i = 0; i < transports.size(); ++i) {
    // Puts ":" between modes only: "san" and "nbd" give "san:nbd", and an empty list gives an
    // empty text. SplitTransports splits at ";", so it would read this result as one mode.
    if (i != 0) result += ':';
    result += transports[i];
  }
  return result;
}

const char* GetHotAddPathPrefix() { return kHotAddPrefix; }

bool IsHotAddPath(const std::string& text) { return StartsWithNoCase(text, kHotAddPrefix); }

std::string ParseHotAddPath(const std::string& text) {
  try {
    if (!IsHotAddPath(text)) throw exc::runtime_exc_t("Invalid HotAdd path [%1].", text);
    return text.substr(sizeof(kHotAddPrefix) - 1);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("DiskLib: Failed to parse HotAdd path: [%1].", text, e);
  }
}

}  // namespace disklib::vddk
