// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/str_helpers.h"

// The credentials every command and data session of one storage server and
// object store is opened with. One store per process, held by the library
// context; the program itself only reads it: library callers and tests fill
// it through Add.
namespace storeonce {

struct CStoreOnceCredentials {
  std::wstring user;
  std::wstring password;
};

class CStoreOnceCredsMngr {
 public:
  // Replaces what was stored for the pair.
  void Add(const std::wstring& storage, const std::wstring& store, const std::wstring& user,
           const std::wstring& password);
  // "Credentials for object store '%1' on storage '%2' was not found." when
  // no pair matches, letter case aside.
  std::shared_ptr<const CStoreOnceCredentials> GetCredentials(const std::wstring& storage,
                                                               const std::wstring& store) const;

 private:
  struct no_case_less_t {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return util::wstr_to_lower(a) < util::wstr_to_lower(b);
    }
  };
  static std::wstring Key(const std::wstring& storage, const std::wstring& store);

  mutable std::recursive_mutex m_lock;
  std::map<std::wstring, std::shared_ptr<const CStoreOnceCredentials>, no_case_less_t> m_records;
};

}  // namespace storeonce
