// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/share_connection.h"

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/synch/thread.h"
#include "core/util/singleton_manager.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

#include <lm.h>

namespace win::net {
namespace {

std::uint32_t SystemAdd(const std::wstring& remote, const std::wstring& password, const std::wstring& user,
                        const std::wstring& domain) {
  USE_INFO_2 info{};
  info.ui2_local = nullptr;
  info.ui2_remote = const_cast<wchar_t*>(remote.c_str());
  info.ui2_password = const_cast<wchar_t*>(password.c_str());
  info.ui2_asg_type = USE_DISKDEV;
  info.ui2_username = const_cast<wchar_t*>(user.c_str());
  info.ui2_domainname = const_cast<wchar_t*>(domain.c_str());
  DWORD parameterError = 0;
  return NetUseAdd(nullptr, 2, reinterpret_cast<BYTE*>(&info), &parameterError);
}

std::uint32_t SystemGetInfo(const std::wstring& share, std::uint32_t& refCount, std::uint32_t& useCount) {
  BYTE* buffer = nullptr;
  const NET_API_STATUS status = NetUseGetInfo(nullptr, const_cast<wchar_t*>(share.c_str()), 2, &buffer);
  if (status == 0 && buffer != nullptr) {
    const auto* info = reinterpret_cast<const USE_INFO_2*>(buffer);
    refCount = info->ui2_refcount;
    useCount = info->ui2_usecount;
  }
  if (buffer != nullptr) NetApiBufferFree(buffer);
  return status;
}

std::uint32_t SystemDel(const std::wstring& share) {
  return NetUseDel(nullptr, const_cast<wchar_t*>(share.c_str()), USE_NOFORCE);
}

std::mutex g_callsLock;
net_use_calls_t g_calls{&SystemAdd, &SystemGetInfo, &SystemDel};

net_use_calls_t Calls() {
  std::lock_guard<std::mutex> guard(g_callsLock);
  return g_calls;
}

std::string Utf8(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

// A trace scope that ends "ok." only when the call reached its end.
template <class F>
auto Traced(const std::string& text, F&& body) {
  auto scope = logging::core_logs::general.trace_scope(text);
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      scope->finish_ok();
    } else {
      auto result = body();
      scope->finish_ok();
      return result;
    }
  } catch (...) {
    scope->finish_failed();
    throw;
  }
}

std::mutex g_mngrLock;
std::shared_ptr<CPersistentConnectionMngr> g_mngr;

}  // namespace

net_use_calls_t set_net_use_calls(const net_use_calls_t& calls) {
  std::lock_guard<std::mutex> guard(g_callsLock);
  const net_use_calls_t previous = g_calls;
  if (calls.add == nullptr || calls.get_info == nullptr || calls.del == nullptr) {
    g_calls = net_use_calls_t{&SystemAdd, &SystemGetInfo, &SystemDel};
  } else {
    g_calls = calls;
  }
  return previous;
}

bool NetUseExists(const std::wstring& share) {
  return Traced(util::str_format("Checking that NetUse connection to share '%1' is exist.", Utf8(share)), [&] {
    std::uint32_t refCount = 0;
    std::uint32_t useCount = 0;
    const std::uint32_t status = Calls().get_info(share, refCount, useCount);
    if (status == 0) return true;
    if (status == kNerrUseNotFound) return false;
    throw exc::win_sys_exc_t("Failed to get information about connection to share '%1'", Utf8(share),
                             static_cast<std::int32_t>(status));
  });
}

net_use_usage_t NetUseGetUsage(const std::wstring& share) {
  net_use_usage_t usage;
  const std::uint32_t status = Calls().get_info(share, usage.openObjects, usage.connections);
  if (status == 0) return usage;
  if (status == kNerrUseNotFound) {
    logging::core_logs::general.info(util::str_format("Connection to share '%1' not found.", Utf8(share)));
    return net_use_usage_t{};
  }
  throw exc::win_sys_exc_t("Failed to get usage information about connection to share '%1'", Utf8(share),
                           static_cast<std::int32_t>(status));
}

void SplitAccount(const std::wstring& account, std::wstring& user, std::wstring& domain) {
  const auto slash = account.find(L'\\');
  if (slash == std::wstring::npos) {
    user = account;
    domain = L".";
    return;
  }
  domain = account.substr(0, slash);
  user = account.substr(slash + 1);
}

void NetUseCreate(const std::wstring& share, const std::shared_ptr<SShareCredentials>& credentials) {
  Traced(util::str_format("Creating NetUse connection to share '%1'", Utf8(share)), [&] {
    std::wstring user;
    std::wstring domain;
    const std::wstring password = credentials ? credentials->password : std::wstring();
    SplitAccount(credentials ? credentials->account : std::wstring(), user, domain);
    const std::uint32_t status = Calls().add(share, password, user, domain);
    if (status != 0) {
      throw exc::win_sys_exc_t("Failed to create NetUse connection to share '%1'", Utf8(share),
                               static_cast<std::int32_t>(status));
    }
  });
}

void NetUseDelete(const std::wstring& share) {
  Traced(util::str_format("Deleting NetUse connection to share '%1'.", Utf8(share)), [&] {
    const std::uint32_t status = Calls().del(share);
    if (status != 0) {
      throw exc::win_sys_exc_t("Failed to delete connection to share '%1'", Utf8(share),
                               static_cast<std::int32_t>(status));
    }
  });
}

CNetUseConnection::~CNetUseConnection() {
  // A destructor that threw would end the process.
  try {
    if (NetUseExists(m_share)) NetUseDelete(m_share);
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc(
        util::str_format("Failed to remove connection to share '%1'.", Utf8(m_share)), e);
  }
}

CPersistentConnectionHolder::CPersistentConnectionHolder(std::wstring share,
                                                         std::shared_ptr<SShareCredentials> credentials)
    : m_share(std::move(share)), m_credentials(std::move(credentials)) {
  Reconnect();
  m_initialised = true;
}

CPersistentConnectionHolder::~CPersistentConnectionHolder() {
  if (!m_initialised) return;
  m_connection.reset();
  m_credentials.reset();
  m_initialised = false;
}

bool CPersistentConnectionHolder::IsConnected() const { return NetUseExists(m_share); }

void CPersistentConnectionHolder::Reconnect() {
  m_connection.reset();
  m_connection = std::make_unique<CNetUseConnection>(m_share);
  NetUseCreate(m_share, m_credentials);
}

void CPersistentConnectionHolder::ReleaseUser() {
  if (m_users == 0) throw exc::runtime_exc_t("Invalid persistent connection holder user counter");
  --m_users;
}

CPersistentConnectionMngr::CPersistentConnectionMngr(std::uint32_t cleanUpIntervalMs)
    : m_intervalMs(cleanUpIntervalMs) {
  m_thread = std::make_shared<synch::thread_t>(&CPersistentConnectionMngr::CleanUpThread, this,
                                               "PersistnetConnectionMngr::CleanUpThread");
}

CPersistentConnectionMngr::~CPersistentConnectionMngr() {
  try {
    m_stop.Set();
    if (m_thread && !m_thread->wait(60000)) {
      logging::core_logs::general.error("Connection clean-up thread did not finish within 60000 ms.");
    }
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Failed to stop the connection clean-up thread.", e);
  }
  m_thread.reset();
  std::lock_guard<std::mutex> guard(m_mutex);
  m_holders.clear();
}

void CPersistentConnectionMngr::CleanUpThread(void* self) {
  auto* mngr = static_cast<CPersistentConnectionMngr*>(self);
  try {
    for (;;) {
      if (mngr->m_stop.Wait(mngr->m_intervalMs)) return;
      mngr->Sweep();
    }
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc("Thread finished with errors", e);
  }
}

void CPersistentConnectionMngr::Sweep() {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (auto it = m_holders.begin(); it != m_holders.end();) {
    const auto& holder = it->second;
    const bool used = holder->GetUsers() != 0 || NetUseGetUsage(holder->GetShare()).openObjects != 0;
    if (used && holder->IsConnected()) {
      ++it;
      continue;
    }
    logging::core_logs::general.info(
        util::str_format("Unused or stale connection removed. Share: [%1]", Utf8(holder->GetShare())));
    it = m_holders.erase(it);
  }
}

void CPersistentConnectionMngr::AddUser(const std::wstring& share,
                                        const std::shared_ptr<SShareCredentials>& credentials) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_holders.count(share)) Insert(std::make_shared<CPersistentConnectionHolder>(share, credentials));
  const auto holder = Get(share);
  if (!holder->IsConnected()) holder->Reconnect();
  holder->AddUser();
}

void CPersistentConnectionMngr::ReleaseUser(const std::wstring& share) {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto found = m_holders.find(share);
  if (found != m_holders.end()) found->second->ReleaseUser();
}

bool CPersistentConnectionMngr::Contains(const std::wstring& share) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_holders.count(share) != 0;
}

std::int32_t CPersistentConnectionMngr::GetUsers(const std::wstring& share) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto found = m_holders.find(share);
  return found == m_holders.end() ? -1 : found->second->GetUsers();
}

std::shared_ptr<CPersistentConnectionHolder> CPersistentConnectionMngr::Get(const std::wstring& share) const {
  auto found = m_holders.find(share);
  if (found == m_holders.end()) {
    throw exc::runtime_exc_t("Connection to share doesn't exists. Path: [%1]", Utf8(share));
  }
  return found->second;
}

void CPersistentConnectionMngr::Insert(const std::shared_ptr<CPersistentConnectionHolder>& holder) {
  if (m_holders.count(holder->GetShare())) {
    throw exc::runtime_exc_t("Connection to share already exists. Path: [%1]", Utf8(holder->GetShare()));
  }
  m_holders.emplace(holder->GetShare(), holder);
}

std::shared_ptr<CPersistentConnectionMngr> GetPersistentConnectionMngr() {
  {
    std::lock_guard<std::mutex> guard(g_mngrLock);
    if (g_mngr) return g_mngr;
  }
  return util::CSingletonManager::GetSingleton<CPersistentConnectionMngr>();
}

std::shared_ptr<CPersistentConnectionMngr> SetPersistentConnectionMngr(
    std::shared_ptr<CPersistentConnectionMngr> mngr) {
  std::lock_guard<std::mutex> guard(g_mngrLock);
  std::swap(g_mngr, mngr);
  return mngr;
}

}  // namespace win::net
