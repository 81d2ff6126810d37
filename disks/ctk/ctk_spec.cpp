// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/ctk_spec.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "logging/channels.h"

namespace disklib::ctk::spec {

// Turns a change-tracking specification into XML and answers lookups on its parameters.
// ctk_spec_t::Serialize writes the "ctk" element, takes the child's name from GetParamsNodeName
// and lets the parameter kind fill that child through SerializeContent; ToString runs the same
// path on a fresh document. One shared params pointer holds whichever kind is set, and the typed
// getters narrow it by dynamic cast. This kind has no fields, so its bare element carries the
// whole meaning.
void CViDiskCtkParams::SerializeContent(xml::node_t&) const {}

void CHvDiskCtkParams::SerializeContent(xml::node_t& element) const {
  for (const auto& disk : disks) {
    // Null entries are skipped here and for the CTP files below; the order of the rest is kept,
    // since the files form a line from oldest to newest.
    if (!disk) continue;
    xml::node_t node = element.add_child("disk");
    node.set_attr("name", disk->name);
    node.set_attr("path", disk->path);
    node.set_attr("changedSinceLastBackup", disk->changedSinceLastBackup);
    for (const auto& file : disk->ctpFiles) {
      if (!file) continue;
      xml::node_t ctp = node.add_child("ctpFile");
      ctp.set_attr("path", file->path);
      ctp.set_attr("generation", file->generation);
      ctp.set_attr("initialIndex", static_cast<std::uint64_t>(file->initialIndex));
    }
  }
  for (const auto& unit : ctkDisabledUnits) element.add_child("ctkDisabledUnit").set_attr("name", unit);
}

// Two full passes: a path match on the last disk still wins over a name match on the first. The
// name decides only when no path matches.
std::shared_ptr<SHvDiskParams> CHvDiskCtkParams::FindDiskParams(const std::string& name,
                                                                const std::string& path) const {
  if (disks.empty()) return nullptr;
  static const std::string kLongPathPrefix = "\\\\?\\";
  // Just the argument is shortened, as in "\\?\C:\a.vhdx" to "C:\a.vhdx"; the stored paths are
  // compared as they stand.
  const std::string shortPath = path.compare(0, kLongPathPrefix.size(), kLongPathPrefix) == 0
                                    ? path.substr(kLongPathPrefix.size())
                                    : path;
  for (const auto& disk : disks) {
    if (disk && util::str_is_equal_no_case(disk->path, shortPath)) {
      logging::channels::dsk().info(util::str_format("Found HV disk parameters by path: [%1].", shortPath));
      return disk;
    }
  }
  for (const auto& disk : disks) {
    if (disk && util::str_is_equal_no_case(disk->name, name)) {
      logging::channels::dsk().info(util::str_format("Found HV disk parameters by name: [%1].", name));
      return disk;
    }
  }
  return nullptr;
}

bool CHvDiskCtkParams::IsCtkDisabledForUnit(const std::string& unitFileName) const {
  for (const auto& unit : ctkDisabledUnits) {
    if (util::str_is_equal_no_case(unit, unitFileName)) return true;
  }
  return false;
}

void CFileCtkParams::SerializeContent(xml::node_t& element) const {
  element.set_attr("path", ctpPath);
  element.set_attr("baseChangeId", static_cast<std::uint64_t>(baseChangeId));
}

void CViCtkDumpParams::SerializeContent(xml::node_t& element) const {
  element.set_attr("path", path);
  element.set_attr("flag", flag);
}

void CHvRctParams::SerializeContent(xml::node_t& element) const {
  element.set_attr("diskPath", util::wstr_to_utf8_safe(diskPath));
  element.set_attr("rctId", util::wstr_to_utf8_safe(rctId));
}

// The key must match exactly, case included, unlike the lookups of CHvDiskCtkParams.
std::shared_ptr<CFileCtkParams> CWinVolumeCtkParams::FindFileParams(const std::string& volumeDevicePath) const {
  auto found = fileParams.find(volumeDevicePath);
  return found == fileParams.end() ? nullptr : found->second;
}

// Serialize does not get this far for this kind: GetParamsNodeName has no name for it and throws
// first.
void CWinVolumeCtkParams::SerializeContent(xml::node_t&) const {
  throw exc::runtime_exc_t("Windows volume CTK parameters cannot be serialized.");
}

// A null pointer fails every cast and ends in the exception too, so Serialize tests params before
// calling. A new kind needs its own branch here before it can be serialised.
std::string GetParamsNodeName(const std::shared_ptr<ICtkParams>& params) {
  const ICtkParams* p = params.get();
  if (dynamic_cast<const CViDiskCtkParams*>(p)) return "params";
  if (dynamic_cast<const CHvDiskCtkParams*>(p)) return "hvDiskCtkParams";
  if (dynamic_cast<const CFileCtkParams*>(p)) return "kolvaCtp";
  if (dynamic_cast<const CViCtkDumpParams*>(p)) return "viCtkDump";
  if (dynamic_cast<const CHvRctParams*>(p)) return "CHvRctParams";
  throw exc::runtime_exc_t("Type of the CTK parameters is unknown. Unable to define root node name.");
}

void ctk_spec_t::Serialize(xml::node_t& parent) const {
  try {
    xml::node_t node = parent.add_child("ctk");
    node.set_attr("swapFilter", swapFilter);
    // An unset alignment is left out rather than written as 0, so the two stay distinct in the
    // text.
    if (hasAlignBlockSize)
      node.set_attr("alignBlockSize", static_cast<std::int32_t>(static_cast<std::uint32_t>(alignBlockSize)));
    if (specStartOffset != 0) node.set_attr("specStartOffset", specStartOffset);
    // Without parameters the "ctk" element simply has no child.
    if (params) {
      xml::node_t element = node.add_child(GetParamsNodeName(params));
      params->SerializeContent(element);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to serialize change tracking specification.", e);
  }
}

// Errors of Serialize pass through, so this throws for parameters that have no text form.
std::string ctk_spec_t::ToString() const {
  xml::document_t document;
  xml::node_t root(document);
  Serialize(root);
  return document.to_string();
}

std::shared_ptr<CHvDiskCtkParams> ctk_spec_t::GetHvDiskCtkParams() const {
  return std::dynamic_pointer_cast<CHvDiskCtkParams>(params);
}

std::shared_ptr<CViCtkDumpParams> ctk_spec_t::GetViCtkDumpParams() const {
  return std::dynamic_pointer_cast<CViCtkDumpParams>(params);
}

std::shared_ptr<CWinVolumeCtkParams> ctk_spec_t::GetWinVolumeCtkParams() const {
  return std::dynamic_pointer_cast<CWinVolumeCtkParams>(params);
}

std::shared_ptr<CHvRctParams> ctk_spec_t::GetHvRctParams() const { return std::dynamic_pointer_cast<CHvRctParams>(params); }

std::shared_ptr<ctk_spec_t> CreateDefaultCtkSpec() { return std::make_shared<ctk_spec_t>(); }

// The cast gives null both for a null specification and for one of another class; either way the
// caller gets a new default object, with no parameters and the swap filter off.
std::shared_ptr<ctk_spec_t> SpecOrDefault(const std::shared_ptr<io::ctk::ICtkSpec>& spec) {
  auto own = std::dynamic_pointer_cast<ctk_spec_t>(spec);
  return own ? own : CreateDefaultCtkSpec();
}

}  // namespace disklib::ctk::spec
