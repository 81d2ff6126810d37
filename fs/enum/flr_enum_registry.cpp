// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/enum/flr_enum_registry.h"

#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "fs/flr/flr_context.h"
#include "fs/flr/flrfs_operations.h"
#include "fs/flr/lin_dir_enum.h"
#include "logging/channels.h"

namespace fslib {

CFLREnumRegistry& CFLREnumRegistry::Instance() {
  static CFLREnumRegistry registry;
  return registry;
}

// The one context of the process, which the FLR view reads as well.
CFLREnumRegistry::CFLREnumRegistry() : m_context(GetProcessFLRContext()) {}

std::shared_ptr<lindir::lin_dir_enum> CFLREnumRegistry::Find(const std::string& id) const {
  const auto found = m_enums.find(id);
  return found == m_enums.end() ? nullptr : found->second;
}

std::string CFLREnumRegistry::StartListing(const std::wstring& path, std::wstring& document) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto walk = std::make_shared<lindir::lin_dir_enum>();
  const std::string id = walk->StartListing(path, document);
  m_enums[id] = walk;
  return id;
}

std::string CFLREnumRegistry::StartSearch(const std::wstring& folder, const std::wstring& mask,
                                          const std::wstring& excludeMask, std::wstring& document) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto walk = std::make_shared<lindir::lin_dir_enum>();
  const std::string id = walk->StartSearch(folder, mask, excludeMask, document);
  m_enums[id] = walk;
  return id;
}

bool CFLREnumRegistry::GetNextListingPage(const std::string& id, std::wstring& page) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const auto walk = Find(id);
  if (!walk) return false;
  if (walk->GetNextListing(page)) return true;
  m_enums.erase(id);
  return false;
}

bool CFLREnumRegistry::GetNextSearchPage(const std::string& id, std::wstring& page) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const auto walk = Find(id);
  if (!walk) return false;
  xml::document_t document;
  xml::node_t lists = lindir::lin_dir_enum::CreateListsElement(document);
  std::uint64_t count = 0;
  const bool more = walk->SearchNext([&](const lindir::SLinDirEntryInfo& entry) {
    xml::node_t element = lists.add_child("list");
    lindir::lin_dir_enum::WriteItemAttributes(element, entry);
    ++count;
    return count < kSearchPageSize;
  });
  const std::string text = document.to_string();
  // Link targets and owner names are raw bytes: one odd byte must not empty the page.
  page = lindir::ToWideLenient(text);
  if (more) return true;
  m_enums.erase(id);
  return false;
}

std::uint64_t CFLREnumRegistry::FinishSearch(const std::string& id) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const auto walk = Find(id);
  if (!walk) return 0;
  m_enums.erase(id);
  std::uint64_t total = 0;
  while (walk->SearchNext([&](const lindir::SLinDirEntryInfo& entry) {
    if (!entry.isDirectory && !entry.isLink) total += entry.size;
    return true;
  })) {
  }
  return total;
}

void CFLREnumRegistry::CloseEnumeration(const std::string& id) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_enums.erase(id);
}

}  // namespace fslib
