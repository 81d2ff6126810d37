// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace synch::watchdog {
class CWatchdogThread;
}

// The one process-wide home of the DD Boost client, the maker of its
// instance and connections: the library instance and the watchdog of file
// calls, made on first need over the process's library (ddboost_library.h),
// which it holds; the options and the credentials store. It keeps no
// connection: each one it makes belongs to its caller.
namespace ddboost {

class CDDBoostConnection;
class CDDBoostCredsMngr;
class CDDBoostDllApi;
class CDDBoostInstance;
class CDDBoostLibrary;
class CDDBoostOptions;

class CDDBoostLibCtx {
 public:
  // How often the watchdog made next looks at the watched calls; tests
  // shorten it. 0 puts back the default.
  static void SetWatchdogCheckIntervalMs(std::int32_t ms);

  // Through the singleton manager; its failures pass through.
  static std::shared_ptr<CDDBoostLibCtx> Instance();

  CDDBoostLibCtx();
  // Releases the watchdog, the instance (which shuts the library down) and
  // its hold on the library, in this order.
  ~CDDBoostLibCtx();
  CDDBoostLibCtx(const CDDBoostLibCtx&) = delete;
  CDDBoostLibCtx& operator=(const CDDBoostLibCtx&) = delete;

  // The process's library (CDDBoostLibrary::GetDllApi).
  std::shared_ptr<CDDBoostDllApi> GetDllApi();
  // Each is made by its first call under the context's lock; a failed
  // making leaves nothing, so the next call tries again.
  std::shared_ptr<CDDBoostInstance> GetInstance();
  std::shared_ptr<synch::watchdog::CWatchdogThread> GetWatchdog();

  std::shared_ptr<CDDBoostOptions> GetOptions() const { return m_options; }
  std::shared_ptr<CDDBoostCredsMngr> GetCredsMngr() const { return m_creds; }

  // A new connection with the stored credentials, its DD OS checked. The
  // lock is held only while the credentials and the instance are fetched,
  // so threads connect in parallel.
  std::shared_ptr<CDDBoostConnection> CreateConnection(const std::wstring& storage, const std::wstring& unit);

 private:
  std::recursive_mutex m_lock;
  std::shared_ptr<CDDBoostLibrary> m_library;
  std::shared_ptr<synch::watchdog::CWatchdogThread> m_watchdog;
  std::shared_ptr<CDDBoostInstance> m_instance;
  std::shared_ptr<CDDBoostCredsMngr> m_creds;
  std::shared_ptr<CDDBoostOptions> m_options;
};

}  // namespace ddboost
