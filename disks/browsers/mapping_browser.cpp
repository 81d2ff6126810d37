// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/browsers/mapping_browser.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_helpers.h"
#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "disks/browsers/reopen_file_object.h"

namespace filesys {
namespace {

// Opens the files of a multi-file disk from places other than those recorded in it. A
// specification carried in a path is parsed into records that pair a recorded path with its
// shadow, and the mapping browser swaps one for the other before it hands a full-path open to its
// inner browser. The host browser settles relative names against its root and gets its file
// objects from MakeReopeningHostFile. Neither browser changes its own members after construction,
// so a clone can share the same specification.
constexpr const char* kVhdSpecPrefix = "consolidatedVhd://<shadowSpec";
constexpr std::size_t kVhdXmlAt = 18;
constexpr const char* kVhdxSpecPrefix = "vhdx://<shadowSpec";
constexpr std::size_t kVhdxXmlAt = 7;

// With position 0, rfind can match only at the start of the text, so a long path is not searched
// through.
bool HasSpecPrefix(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring mapping_browser_file_spec_t::Path(std::size_t index) const {
  if (index >= records.size()) throw exc::runtime_exc_t("mapping_browser_file_spec_t::Path: Index out of a range");
  return records[index]->path;
}

std::wstring mapping_browser_file_spec_t::ShadowPath(std::size_t index) const {
  if (index >= records.size())
    throw exc::runtime_exc_t("mapping_browser_file_spec_t::ShadowPath: Index out of a range");
  return records[index]->shadow;
}

std::wstring mapping_browser_file_spec_t::MapPath(const std::wstring& path) const {
  for (const auto& record : records)
    if (util::str_is_equal_no_case(record->path, path)) return record->shadow;
  return path;
}

std::vector<std::wstring> mapping_browser_file_spec_t::GetAutoRecoveryNames() const {
  std::vector<std::wstring> names;
  for (const auto& record : records)
    if (record->autoRecovery) names.push_back(util::fs_get_name_part(record->path));
  return names;
}

mapping_browser_file_spec_ptr_t ParseMappingBrowserFileSpec(const std::string& path) {
  std::size_t at = 0;
  if (HasSpecPrefix(path, kVhdSpecPrefix))
    at = kVhdXmlAt;
  else if (HasSpecPrefix(path, kVhdxSpecPrefix))
    at = kVhdxXmlAt;
  else
    return nullptr;
  try {
    const xml::document_t document = xml::document_t::parse(path.substr(at));
    const xml::node_t spec = xml::node_t(document).get_child("shadowSpec");
    auto result = std::make_shared<mapping_browser_file_spec_t>();
    // If the first lookup gives a null node, the result is a specification without records, not a
    // null pointer, and MapPath then returns each path unchanged.
    for (xml::node_t extent = spec.get_child("extent"); !extent.is_null(); extent = spec.next_sibling_element(extent)) {
      auto record = std::make_shared<mapping_browser_file_spec_t::record_t>();
      record->path = util::utf8_to_wstr(extent.get_attr("path"));
      record->shadow = util::utf8_to_wstr(extent.get_attr("shadow"));
      record->autoRecovery = extent.get_attr_bool("isAutoRecovery");
      result->records.push_back(std::move(record));
    }
    return result;
  } catch (const std::exception& e) {
    // Null already means "not a specification path" to the caller, so a broken specification has
    // to leave as an exception.
    exc::rethrow_with_msg("Failed to parse mapping browser file specification", e);
  }
  return nullptr;
}

// The specification must not be null, because opening dereferences it unchecked;
// ParseMappingBrowserFileSpec returns null for ordinary paths, so test its result first.
mapping_browser_t::mapping_browser_t(filesys_browser_ptr_t inner, mapping_browser_file_spec_ptr_t spec)
    : m_inner(std::move(inner)), m_spec(std::move(spec)) {}

filesys_object_ptr_t mapping_browser_t::OpenFileByFullPath(const std::wstring& path) {
  return m_inner->OpenFileByFullPath(m_spec->MapPath(path));
}

std::shared_ptr<filesys_browser_i> mapping_browser_t::CloneReadOnly() {
  return std::make_shared<mapping_browser_t>(m_inner->CloneReadOnly(), m_spec);
}

host_file_browser_with_reopen_t::host_file_browser_with_reopen_t(bool readOnly, bool async, bool noCache,
                                                                 std::wstring root)
    : m_readOnly(readOnly), m_async(async), m_noCache(noCache), m_root(std::move(root)) {}

std::wstring host_file_browser_with_reopen_t::Resolve(const std::wstring& name) const {
  std::wstring folder;
  std::wstring last;
  util::fs_split_last_w(name, folder, last);
  // "/disk.vhd" has an empty folder part too, but starts at the top of the file system.
  const bool bare = last.size() == name.size();
  // With root "/r", both "a.vhd" and "./a.vhd" become "/r/a.vhd", while "sub/a.vhd" comes back
  // unchanged and does not go under the root.
  if (bare || util::str_is_equal_no_case(folder, std::wstring(L".")))
    return m_root + util::kHostPathSeparatorW + last;
  return name;
}

std::int32_t host_file_browser_with_reopen_t::GetItemKind(const std::wstring& name) {
  try {
    util::file_short_stat_t stat;
    if (!util::fs_short_stat(Resolve(name), &stat)) return 0;
    // 0 stands for nothing found, 1 for a directory and 2 for whatever else exists.
    return stat.is_directory ? 1 : 2;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check whether item '%1' exists.", util::wstr_to_mbstr_safe(name), e);
  }
  return 0;
}

filesys_object_ptr_t host_file_browser_with_reopen_t::OpenFile(const std::wstring& name) {
  // Names are resolved here because OpenFileByFullPath uses its path as given.
  return OpenFileByFullPath(Resolve(name));
}

filesys_object_ptr_t host_file_browser_with_reopen_t::OpenFileByFullPath(const std::wstring& path) {
  try {
    return MakeReopeningHostFile(path, m_readOnly, m_async, m_noCache);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create file '%1'.", util::wstr_to_utf8_safe(path), e);
  }
  return nullptr;
}

std::wstring host_file_browser_with_reopen_t::GetName() { return L"Host file system browser with reopen algorithm"; }

std::shared_ptr<filesys_browser_i> host_file_browser_with_reopen_t::CloneReadOnly() {
  // The clone is read-only whatever this browser's mode is, and it keeps the root so that the same
  // names lead to the same files.
  return std::make_shared<host_file_browser_with_reopen_t>(true, m_async, m_noCache, m_root);
}

}  // namespace filesys
