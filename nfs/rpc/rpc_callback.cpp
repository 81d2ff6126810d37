// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/rpc_callback.h"

#include "core/exc/platform_exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "nfs/rpc/rpc_message.h"

namespace nfs {

// Passes the outcome of one call from the thread that finishes it to the thread that waits for it.
// The reporting side stores a reply or a cloned failure under the lock and only then sets the
// event; the waiting side wakes on the event, copies both fields under the same lock and returns
// or throws.
std::shared_ptr<CSyncRpcCallback> CSyncRpcCallback::Create() {
  return std::shared_ptr<CSyncRpcCallback>(new CSyncRpcCallback());
}

void CSyncRpcCallback::OnResponse(const std::shared_ptr<CRpcResponse>& response) {
  try {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_response = response;
    }
    m_event.set();
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to complete async RPC callback", e);
  }
}

void CSyncRpcCallback::OnError(const std::exception& error) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The clone is needed because the caller's exception object may be gone before the waiter
    // wakes.
    m_error = exc::clone_exception(error);
  }
  m_event.set();
}

std::shared_ptr<CRpcResponse> CSyncRpcCallback::GetResponse() { return GetResponse(kLongestWaitMs); }

std::shared_ptr<CRpcResponse> CSyncRpcCallback::GetResponse(std::int32_t waitMs) {
  try {
    if (!m_event.wait(waitMs)) {
      if (waitMs >= kLongestWaitMs) throw exc::runtime_exc_t("Time is out");
      // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2. The sum cannot overflow, since
      // waitMs is below kLongestWaitMs here.
      throw exc::CTimeIsOutExc(
          util::str_format("The server did not answer the RPC call within %1 seconds.", (waitMs + 999) / 1000));
    }
    std::shared_ptr<CRpcResponse> response;
    std::shared_ptr<exc::exc_base_t> error;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      response = m_response;
      error = m_error;
    }
    if (response) return response;
    if (error) error->rethrow();
    // Reached, for example, when OnResponse was given a null reply: the event is set but neither
    // field holds anything.
    throw exc::runtime_exc_t("Checking sync RPC callback failed");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get RPC response", e);
  }
}

}  // namespace nfs
