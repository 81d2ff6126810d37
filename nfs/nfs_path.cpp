// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/nfs_path.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "core/xml/xml_document.h"

namespace nfs {
namespace {

constexpr const char* kPrefixes[] = {"nfs://", "nfs3://", "nfs41://"};
constexpr const char* kPrefixNames[] = {"nfs", "nfs3", "nfs41"};
constexpr std::uint8_t kPrefixCount = 3;

// Only a text longer than one character is trimmed, and then of every
// trailing "/": "/" stays, "//" becomes empty.
std::string TrimPath(std::string text) {
  if (text.size() > 1)
    while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string NameOf(const std::string& path) {
  const std::string::size_type at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

CNfsViPath::CNfsViPath(std::string host, const std::string& mount, const std::string& path, std::uint8_t prefixType)
    : m_host(std::move(host)),
      m_mount(TrimPath(mount)),
      m_path(TrimPath(path)),
      m_name(NameOf(m_path)),
      m_prefixType(prefixType) {}

std::string CNfsViPath::GetPrefixName() const {
  if (m_prefixType >= kPrefixCount)
    throw exc::runtime_exc_t("Unexpected nfs prefix name type: [%1]", static_cast<unsigned>(m_prefixType));
  return kPrefixNames[m_prefixType];
}

std::string CNfsViPath::ToString() const {
  if (m_prefixType == kNfsPrefixNfs3 || m_prefixType == kNfsPrefixNfs41)
    return util::str_format("%1%2:%3", GetNfsPrefix(m_prefixType), m_host, GetFullPath());
  if (m_prefixType != kNfsPrefixXml)
    throw exc::runtime_exc_t("Incorrect path type: [%1]", static_cast<unsigned>(m_prefixType));
  xml::document_t document;
  xml::node_t element = xml::node_t(document).add_child("nfs");
  element.set_attr("host", m_host);
  element.set_attr("mount", m_mount);
  element.set_attr("disk", m_path);
  return util::str_format("%1%2", GetNfsPrefix(kNfsPrefixXml), document.to_string());
}

std::string CNfsViPath::GetDescription() const {
  return util::str_format("Host: %1, Mount: %2, Path: %3", m_host, m_mount, m_path);
}

std::string CNfsViPath::GetFullPath() const { return util::fs_join_path(m_mount, m_path, "/"); }

std::shared_ptr<CNfsViPath> CNfsViPath::GetRoot() const {
  return std::make_shared<CNfsViPath>(m_host, m_mount, std::string(), m_prefixType);
}

std::shared_ptr<CNfsViPath> CNfsViPath::GetParent() const {
  std::string name;
  return GetParent(name);
}

std::shared_ptr<CNfsViPath> CNfsViPath::GetParent(std::string& name) const {
  const std::string::size_type at = m_path.find_last_of("/\\");
  if (at == std::string::npos) {
    name = m_path;
    return GetRoot();
  }
  name = m_path.substr(at + 1);
  return std::make_shared<CNfsViPath>(m_host, m_mount, m_path.substr(0, at), m_prefixType);
}

std::shared_ptr<CNfsViPath> CNfsViPath::Append(const std::string& relative) const {
  if (m_path.empty()) return std::make_shared<CNfsViPath>(m_host, m_mount, relative, m_prefixType);
  const std::string rest = !relative.empty() && relative.front() == '/' ? relative.substr(1) : relative;
  return std::make_shared<CNfsViPath>(m_host, m_mount, util::fs_join_path(m_path, rest, "/"), m_prefixType);
}

std::string GetNfsPrefix(std::uint8_t prefixType) {
  if (prefixType >= kPrefixCount)
    throw exc::runtime_exc_t("Unexpected nfs prefix type: [%1]", static_cast<unsigned>(prefixType));
  return kPrefixes[prefixType];
}

std::shared_ptr<CNfsViPath> ParseNfsViPath(const std::string& text) {
  try {
    const std::string prefix = kPrefixes[kNfsPrefixXml];
    if (!StartsWithNoCase(text, prefix)) throw exc::runtime_exc_t("Invalid NfsVi path: '%1'.", text);
    const xml::document_t document = xml::document_t::parse(text.substr(prefix.size()));
    const xml::node_t element = xml::node_t(document).get_child("nfs");
    if (!element.is_element()) throw exc::runtime_exc_t("!pNfsXmlElement");
    return std::make_shared<CNfsViPath>(element.get_attr("host"), element.get_attr("mount"), element.get_attr("disk"),
                                        kNfsPrefixXml);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse NFS xml link %1.", text, e);
  }
}

std::uint8_t SplitNfsUrl(const std::string& text, std::vector<std::string>& parts) {
  for (std::uint8_t type = 0; type < kPrefixCount; ++type) {
    const std::string prefix = kPrefixes[type];
    if (!StartsWithNoCase(text, prefix)) continue;
    const std::string rest = text.substr(prefix.size());
    const std::string::size_type colon = rest.find(':');
    parts.assign(2, std::string());
    if (colon != std::string::npos) {
      parts[0] = rest.substr(0, colon);
      parts[1] = rest.substr(colon + 1);
    }
    return type;
  }
  throw exc::runtime_exc_t("Incorrect nfs prefix in path: [%1]", text);
}

std::shared_ptr<CNfsViPath> ParseNfsShareUrl(const std::string& text) {
  std::vector<std::string> parts;
  const std::uint8_t type = SplitNfsUrl(text, parts);
  return std::make_shared<CNfsViPath>(parts[0], parts[1], std::string(), type);
}

std::vector<std::string> SplitNfsPathComponents(const std::string& path) {
  std::string slashes = path;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  return util::fs_split_path_components(slashes);
}

}  // namespace nfs
