// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/synch/completion_port.h"
#include "core/synch/stop_evt.h"

namespace synch {

// The process-wide registry of per-thread stop events, keyed by native
// thread id. Each operation touches only the calling thread's entry
// (Inherit also reads the creator's).
class CStopEvtCollection {
 public:
  // Created empty on the first call, kept until the process ends.
  static std::shared_ptr<CStopEvtCollection> Instance();

  // Makes `evt` the calling thread's stop event.
  void Register(const std::shared_ptr<CStopEvt>& evt);
  // Gives the calling thread the creator's stop event, when it has one.
  void Inherit(std::uint64_t creatorId);
  void Remove();
  // The calling thread's stop event, or empty.
  std::shared_ptr<CStopEvt> GetThreadStopEvt();

 private:
  std::mutex m_mutex;
  std::map<std::uint64_t, std::shared_ptr<CStopEvt>> m_events;
};

// Waits that cannot be woken by a stop event are cut into slices of this
// many milliseconds and look at the events between two slices, so that a
// stop ends them within a second.
inline constexpr std::int32_t kStopPollMs = 1000;

// The first signalled of the job-termination, application-shutdown and
// calling thread's stop events, or empty.
std::shared_ptr<CStopEvt> find_signalled_stop_evt();
// Throws the reason of a signalled one (exc::runtime_exc_t tagged as a
// stopped operation); returns while none is.
void throw_if_stopped();

// A port subscribed to the job-termination, application-shutdown and calling
// thread's stop events for the life of this object; long loops test it
// between units of work. An event already signalled fails the port at once.
class CStopEvtsCompletionPort {
 public:
  CStopEvtsCompletionPort();
  ~CStopEvtsCompletionPort();
  CStopEvtsCompletionPort(const CStopEvtsCompletionPort&) = delete;
  CStopEvtsCompletionPort& operator=(const CStopEvtsCompletionPort&) = delete;

  std::shared_ptr<completion_port_t> GetPort() const { return m_port; }

 private:
  std::shared_ptr<completion_port_t> m_port;
  std::shared_ptr<CStopEvt> m_jobEvt;
  std::shared_ptr<CStopEvt> m_appEvt;
  std::shared_ptr<CStopEvt> m_threadEvt;
};

}  // namespace synch

// Held by the body of every thread the program starts, around its
// procedure: the thread shares its creator's stop event while it runs, and
// its entry goes when it ends.
class CStopEvtThreadRegistration {
 public:
  explicit CStopEvtThreadRegistration(std::uint64_t creatorId);
  ~CStopEvtThreadRegistration();
  CStopEvtThreadRegistration(const CStopEvtThreadRegistration&) = delete;
  CStopEvtThreadRegistration& operator=(const CStopEvtThreadRegistration&) = delete;

 private:
  std::shared_ptr<synch::CStopEvtCollection> m_collection;
};
