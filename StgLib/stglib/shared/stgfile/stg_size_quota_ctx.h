// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace io {
class IInOut;
}
namespace progress {
class CQuotaUsageProgress;
}
namespace synch {
class completion_port_t;
class CStopEvt;
}  // namespace synch

namespace stglib::shared {

// The process-wide budget of bytes by which storage files may grow. A supervising job grants
// bytes; a writer that needs more than is left takes what there is and waits, up to the wait
// limit, for the rest. Disabled until Enable: charging then only checks for a stop.
//
// The mutex guards every field; a waiter sleeps on the condition with only the condition's mutex
// held, which it takes before letting go of the context's, and grants broadcast under both, so
// no grant slips between a waiter's check and its sleep. A failure of the context's port (a
// process-wide stop, or a refused quota) wakes every waiter; it stays failed.
class CStgSizeQuotaCtx {
 public:
  static constexpr std::chrono::seconds kDefaultWait{3600};

  CStgSizeQuotaCtx();
  explicit CStgSizeQuotaCtx(std::chrono::milliseconds waitLimit);
  ~CStgSizeQuotaCtx();
  CStgSizeQuotaCtx(const CStgSizeQuotaCtx&) = delete;
  CStgSizeQuotaCtx& operator=(const CStgSizeQuotaCtx&) = delete;

  void Enable();
  // A requester that asks the job for grants on the output (and the log when verbose).
  void SetRequester(std::shared_ptr<io::IInOut> output, bool verbose);
  void ResetRequester();
  // Logs the available bytes when they changed since the last call; returns them.
  std::uint64_t LogQuota();
  // A grant smaller than the requester's pending request fails the context ("Repository quota
  // exceeded"); the bytes are added all the same.
  void IncreaseQuota(std::uint64_t size);
  // Charges size bytes, waiting for grants when they are not there. Throws the stop or quota
  // failure, or "Failed to obtain storage quota. Waiting has timed out."; bytes taken before a
  // failure stay charged.
  void Consume(std::uint64_t size);

  std::uint64_t GetAvailable() const;

 private:
  struct condition_t {
    std::mutex mutex;
    std::condition_variable variable;
    // The context's port has failed; guarded by the mutex above.
    bool portFailed = false;
  };

  mutable std::mutex m_mutex;
  bool m_enabled = false;
  std::shared_ptr<synch::completion_port_t> m_port;
  std::shared_ptr<condition_t> m_condition;
  std::uint64_t m_available = 0;
  std::uint64_t m_lastLogged = 0;
  std::shared_ptr<io::IInOut> m_requesterOutput;
  std::shared_ptr<progress::CQuotaUsageProgress> m_requester;
  std::chrono::milliseconds m_waitLimit;
  // The stop events the port is subscribed to, held so that the unsubscription in the destructor
  // never depends on the order in which the process's statics go at exit.
  std::shared_ptr<synch::CStopEvt> m_shutdownEvt;
  std::shared_ptr<synch::CStopEvt> m_terminationEvt;
};

}  // namespace stglib::shared
