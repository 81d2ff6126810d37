// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fslib {

class CFLRContext;
namespace lindir {
class lin_dir_enum;
}

// The process's running file-level-restore enumerations (listings and
// name searches of host folders) by id, so that a client can ask for page
// after page, for the total size of a search, or drop one; and the one
// file-level-restore context of the process.
//
// One recursive lock guards the map and is held through each operation,
// page building and the whole run of FinishSearch included: other calls
// wait, and a callback inside a step may call the registry again.
class CFLREnumRegistry {
 public:
  // A search page holds at most this many "list" elements.
  static constexpr std::uint64_t kSearchPageSize = 1000;

  static CFLREnumRegistry& Instance();

  std::shared_ptr<CFLRContext> GetContext() const { return m_context; }

  // Start an enumeration and keep it under the id it returns; `document`
  // receives its first document. A start that fails keeps nothing.
  std::string StartListing(const std::wstring& path, std::wstring& document);
  std::string StartSearch(const std::wstring& folder, const std::wstring& mask, const std::wstring& excludeMask,
                          std::wstring& document);

  // True while entries remain; on false the enumeration is gone. An
  // unknown id answers false and leaves the page as it was.
  bool GetNextListingPage(const std::string& id, std::wstring& page);
  bool GetNextSearchPage(const std::string& id, std::wstring& page);
  // Runs the search to its end and removes it; the sum of the sizes of
  // the entries that are neither folders nor links. 0 for an unknown id.
  std::uint64_t FinishSearch(const std::string& id);
  void CloseEnumeration(const std::string& id);

  CFLREnumRegistry(const CFLREnumRegistry&) = delete;
  CFLREnumRegistry& operator=(const CFLREnumRegistry&) = delete;

 private:
  CFLREnumRegistry();
  std::shared_ptr<lindir::lin_dir_enum> Find(const std::string& id) const;

  mutable std::recursive_mutex m_lock;
  std::map<std::string, std::shared_ptr<lindir::lin_dir_enum>> m_enums;
  std::shared_ptr<CFLRContext> m_context;
};

}  // namespace fslib
