// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_creds.h"

#include <algorithm>
#include <cwctype>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"

namespace ddboost {
namespace {

// "storage-unit": a "-" inside either name makes pairs share a key, as the
// store has always keyed them.
std::wstring MakeKey(const std::wstring& storage, const std::wstring& unit) {
  return util::wstr_format_numbered(L"%1-%2", storage, unit);
}

}  // namespace

bool CDDBoostCredsMngr::nocase_less_t::operator()(const std::wstring& a, const std::wstring& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(static_cast<std::wint_t>(x)) < std::towlower(static_cast<std::wint_t>(y));
  });
}

void CDDBoostCredsMngr::Add(const std::wstring& storage, const std::wstring& unit, const std::wstring& user,
                            const std::wstring& password, std::uint32_t encryption) {
  auto record = std::make_shared<CDDBoostCreds>();
  record->user = user;
  record->password = password;
  record->encryption = encryption;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_creds[MakeKey(storage, unit)] = std::move(record);
}

std::shared_ptr<const CDDBoostCreds> CDDBoostCredsMngr::GetCredentials(const std::wstring& storage,
                                                                     const std::wstring& unit) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const auto found = m_creds.find(MakeKey(storage, unit));
  if (found != m_creds.end()) return found->second;
  throw exc::runtime_exc_t(util::str_format_numbered("Credentials for storage unit %1 on storage %2 was not found.",
                                                     util::wstr_to_mbstr(unit), util::wstr_to_mbstr(storage)));
}

}  // namespace ddboost
