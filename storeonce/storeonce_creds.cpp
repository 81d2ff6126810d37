// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_creds.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"

namespace storeonce {

std::wstring CStoreOnceCredsMngr::Key(const std::wstring& storage, const std::wstring& store) {
  return util::wstr_format_numbered(L"%1-%2", storage, store);
}

void CStoreOnceCredsMngr::Add(const std::wstring& storage, const std::wstring& store, const std::wstring& user,
                              const std::wstring& password) {
  auto record = std::make_shared<const CStoreOnceCredentials>(CStoreOnceCredentials{user, password});
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_records[Key(storage, store)] = std::move(record);
}

std::shared_ptr<const CStoreOnceCredentials> CStoreOnceCredsMngr::GetCredentials(const std::wstring& storage,
                                                                                 const std::wstring& store) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const auto found = m_records.find(Key(storage, store));
  if (found == m_records.end()) {
    throw exc::runtime_exc_t(util::str_format_numbered("Credentials for object store '%1' on storage '%2' was not found.",
                                                       util::wstr_to_utf8_safe(store),
                                                       util::wstr_to_utf8_safe(storage)));
  }
  return found->second;
}

}  // namespace storeonce
