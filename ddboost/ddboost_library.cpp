// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_library.h"

#include "core/util/singleton_manager.h"
#include "ddboost/ddboost_dll.h"

namespace ddboost {

std::shared_ptr<CDDBoostLibrary> CDDBoostLibrary::Instance() {
  return util::CSingletonManager::GetSingleton<CDDBoostLibrary>();
}

std::shared_ptr<CDDBoostDllApi> CDDBoostLibrary::GetDllApi() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_api) m_api = std::make_shared<CDDBoostDllApi>(CreateDDBoostDllLoader());
  return m_api;
}

}  // namespace ddboost
