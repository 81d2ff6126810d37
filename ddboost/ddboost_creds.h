// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Where connections take their user name, password and encryption setting
// from, by storage system and storage unit. The program itself stores
// nothing here: a library caller that knows the user's credentials adds them.
namespace ddboost {

struct CDDBoostCreds {
  std::wstring user;
  std::wstring password;
  std::uint32_t encryption = 0;
};

class CDDBoostCredsMngr {
 public:
  // Replaces what the pair held before; storage and unit match without
  // regard to case.
  void Add(const std::wstring& storage, const std::wstring& unit, const std::wstring& user,
           const std::wstring& password, std::uint32_t encryption);
  // Throws "Credentials for storage unit %1 on storage %2 was not found."
  // when nothing is stored for the pair. The record is never changed later.
  std::shared_ptr<const CDDBoostCreds> GetCredentials(const std::wstring& storage, const std::wstring& unit) const;

 private:
  struct nocase_less_t {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  mutable std::recursive_mutex m_lock;
  std::map<std::wstring, std::shared_ptr<const CDDBoostCreds>, nocase_less_t> m_creds;
};

}  // namespace ddboost
