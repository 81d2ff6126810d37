// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_lib_ctx.h"

#include <atomic>

#include "core/synch/watchdog.h"
#include "core/util/singleton_manager.h"
#include "ddboost/ddboost_creds.h"
#include "ddboost/ddboost_dll.h"
#include "ddboost/ddboost_instance.h"
#include "ddboost/ddboost_options.h"
#include "logging/channels.h"

namespace ddboost {

std::shared_ptr<CDDBoostLibCtx> CDDBoostLibCtx::Instance() {
  return util::CSingletonManager::GetSingleton<CDDBoostLibCtx>();
}

CDDBoostLibCtx::CDDBoostLibCtx()
    : m_creds(std::make_shared<CDDBoostCredsMngr>()), m_options(CDDBoostOptions::Instance()) {}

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
  m_api.reset();
}

std::shared_ptr<CDDBoostDllApi> CDDBoostLibCtx::GetDllApi() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_api) m_api = std::make_shared<CDDBoostDllApi>(CreateDDBoostDllLoader());
  return m_api;
}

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

}  // namespace ddboost
