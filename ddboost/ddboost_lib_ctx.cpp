// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_lib_ctx.h"

#include <atomic>

#include "core/synch/watchdog.h"
#include "core/util/format.h"
#include "core/util/singleton_manager.h"
#include "core/util/text_conv.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_creds.h"
#include "ddboost/ddboost_instance.h"
#include "ddboost/ddboost_library.h"
#include "ddboost/ddboost_options.h"
#include "logging/channels.h"

namespace ddboost {

std::shared_ptr<CDDBoostLibCtx> CDDBoostLibCtx::Instance() {
  return util::CSingletonManager::GetSingleton<CDDBoostLibCtx>();
}

CDDBoostLibCtx::CDDBoostLibCtx()
    : m_library(CDDBoostLibrary::Instance()),
      m_creds(std::make_shared<CDDBoostCredsMngr>()),
      m_options(CDDBoostOptions::Instance()) {}

CDDBoostLibCtx::~CDDBoostLibCtx() {
  const logging::channel_t& log = logging::channels::ddboost();
  log.info("Destroying CDDBoostLibCtx...");
  log.info("Reseting DDBoost Lib...");
  // No lock: the last owner is going, so no call can be inside the context,
  // and the singleton manager that releases it holds its own lock, which a
  // first GetInstance takes under ours (its errors ask the context for the
  // library's texts).
  m_watchdog.reset();
  m_instance.reset();
  // The library itself goes with its last holder, the singleton manager's
  // or this one, whichever lets go later.
  m_library.reset();
}

std::shared_ptr<CDDBoostDllApi> CDDBoostLibCtx::GetDllApi() { return m_library->GetDllApi(); }

std::shared_ptr<CDDBoostInstance> CDDBoostLibCtx::GetInstance() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_instance) m_instance = std::make_shared<CDDBoostInstance>("DDBoostLib", m_options->DDBoostLogLevel, GetDllApi());
  return m_instance;
}

namespace {
std::atomic<std::int32_t> g_watchdogIntervalMs{0};
}  // namespace

void CDDBoostLibCtx::SetWatchdogCheckIntervalMs(std::int32_t ms) { g_watchdogIntervalMs = ms; }

std::shared_ptr<synch::watchdog::CWatchdogThread> CDDBoostLibCtx::GetWatchdog() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_watchdog) {
    synch::watchdog::watchdog_settings_t settings;
    if (const std::int32_t ms = g_watchdogIntervalMs.load()) settings.checkIntervalMs = ms;
    m_watchdog = synch::watchdog::CWatchdogThread::Create(settings);
  }
  return m_watchdog;
}

std::shared_ptr<CDDBoostConnection> CDDBoostLibCtx::CreateConnection(const std::wstring& storage,
                                                                     const std::wstring& unit) {
  logging::channels::ddboost().info(
      util::str_format_numbered("Creating new connection to storage '%1'.", util::wstr_to_mbstr(storage)));
  std::shared_ptr<const CDDBoostCreds> creds;
  std::shared_ptr<CDDBoostInstance> instance;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    creds = m_creds->GetCredentials(storage, unit);
    instance = GetInstance();
  }
  auto connection = CDDBoostConnection::Create(instance, storage, creds->user, creds->password, creds->encryption);
  connection->CheckDdOsCompatibility();
  return connection;
}

}  // namespace ddboost
