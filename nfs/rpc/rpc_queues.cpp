// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/rpc_queues.h"

#include "core/exc/rethrow.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_message.h"

namespace nfs {

CRpcRequestContext::CRpcRequestContext(std::shared_ptr<CRpcRequest> request, std::shared_ptr<IRpcCallback> callback)
    : m_request(std::move(request)), m_callback(std::move(callback)) {}

void CRpcRequestContext::Complete(const std::shared_ptr<CRpcResponse>& response) const {
  m_callback->OnResponse(response);
}

void CRpcRequestContext::Fail(const std::exception& error) const {
  const std::shared_ptr<exc::exc_base_t> copy = exc::clone_exception(error);
  copy->add_trace_msg("Failed to complete RPC request " + m_request->Describe());
  m_callback->OnError(*copy);
}

void CRpcContextQueue::Push(const std::shared_ptr<CRpcRequestContext>& context) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_failure)
    context->Fail(*m_failure);
  else
    m_queue.Push(context);
}

bool CRpcContextQueue::TryPop(std::shared_ptr<CRpcRequestContext>& context) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_failure) throw exc::runtime_exc_t("Cannot pop from faile rpc ctx queue");
  return m_queue.TryPop(context);
}

void CRpcContextQueue::Subscribe(std::shared_ptr<synch::trigger_sink_t> sink) { m_queue.Subscribe(std::move(sink)); }

void CRpcContextQueue::Fail(const std::exception& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_failure) m_failure = exc::clone_exception(error);
  std::shared_ptr<CRpcRequestContext> context;
  while (m_queue.TryPop(context)) context->Fail(*m_failure);
}

}  // namespace nfs
