// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"

namespace nfs {

class CRpcResponse;

// Learns the outcome of one call: exactly one of the two, from the thread
// that finished the call (for the synchronous session, the caller's own).
class IRpcCallback {
 public:
  virtual ~IRpcCallback() = default;
  virtual void OnResponse(const std::shared_ptr<CRpcResponse>& response) = 0;
  virtual void OnError(const std::exception& error) = 0;
};

// The callback a caller blocks on. The event orders the stored outcome
// before the wait returns.
class CSyncRpcCallback : public IRpcCallback {
 public:
  static std::shared_ptr<CSyncRpcCallback> Create();

  // Keeps the reply (replacing an earlier one); a failure in doing so is
  // logged as "Failed to complete async RPC callback" and not passed on.
  void OnResponse(const std::shared_ptr<CRpcResponse>& response) override;
  // Keeps a copy of the failure, of its own class.
  void OnError(const std::exception& error) override;
  // Waits (21 days at most, then "Time is out") and returns the reply, or
  // throws the failure with its own class; with neither stored, "Checking
  // sync RPC callback failed". Every failure gets the trace line "Failed to
  // get RPC response". A reply wins over a failure stored as well.
  std::shared_ptr<CRpcResponse> GetResponse();
  // As GetResponse, waiting `waitMs` at most: then "The server did not
  // answer the RPC call within %1 seconds." (exc::CTimeIsOutExc).
  std::shared_ptr<CRpcResponse> GetResponse(std::int32_t waitMs);

 private:
  CSyncRpcCallback() = default;

  synch::posix_event_t m_event{false};
  std::mutex m_lock;
  std::shared_ptr<CRpcResponse> m_response;
  std::shared_ptr<exc::exc_base_t> m_error;
};

// The longest wait of the client for anything not meant to end by a
// time-out, in milliseconds: 21 days.
inline constexpr std::int32_t kLongestWaitMs = 1814400000;

}  // namespace nfs
