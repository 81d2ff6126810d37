// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "nfs/rpc/nfs_event.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_queues.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/rpc_session_factory.h"

namespace synch {
class CWaiter;
class completion_port_t;
class thread_t;
}  // namespace synch

// Many calls in flight on one TCP connection. A caller hands over a call
// and returns at once; a dispatch thread numbers it and queues it for the
// sender; the receiver reads the replies; a dispatch thread matches each to
// its call by XID and completes it, running the callback on that thread.
// A failure anywhere fails the session's completion port, which ends every
// thread and fails every pending call with that failure; later calls fail
// on the caller's thread.
namespace nfs {

class CAsyncRpcMsgCounter;
class CRpcOverlappedReceiver;
class CRpcOverlappedSender;
class CXidGenerator;

// Numbered calls waiting for their reply.
class CAsyncRpcContextMap {
 public:
  // Under the lock: fails the context with the stored failure, or files it.
  // False when it was failed.
  bool InsertUnlessFailed(std::uint32_t xid, const std::shared_ptr<CRpcRequestContext>& context);
  // "Unable to pop context from failed map" once failed; "Failed to pop
  // request by xid. Xid: [%1]" for an XID it does not hold.
  std::shared_ptr<CRpcRequestContext> PopByXid(std::uint32_t xid);
  // The first failure is kept; every filed call fails with it, by XID.
  void FailAll(const std::exception& error);

 private:
  std::mutex m_lock;
  std::map<std::uint32_t, std::shared_ptr<CRpcRequestContext>> m_entries;
  std::shared_ptr<exc::exc_base_t> m_failure;
};

// What the threads of one session share.
struct CAsyncRpcSessionCtx {
  CAsyncRpcSessionCtx(const SNfsConnection& connection, std::shared_ptr<synch::completion_port_t> completionPort);
  ~CAsyncRpcSessionCtx();

  std::uint16_t local_port;
  std::shared_ptr<synch::completion_port_t> completion_port;
  std::shared_ptr<CRpcContextQueue> context_queue;
  std::shared_ptr<CAsyncRpcContextMap> context_map;
  std::shared_ptr<CXidGenerator> xid_generator;
  std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcRequest>>> request_queue;
  std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcResponse>>> response_queue;
  std::shared_ptr<CAsyncRpcMsgCounter> counter;
  std::shared_ptr<CRpcOverlappedSender> sender;
  std::shared_ptr<CRpcOverlappedReceiver> receiver;
};

// One dispatch thread, "AsyncRpcSession_<index>".
class CAsyncRpcSessionThread {
 public:
  CAsyncRpcSessionThread(std::shared_ptr<CAsyncRpcSessionCtx> context, std::uint32_t index);
  // Sets Stop and joins.
  ~CAsyncRpcSessionThread();

 private:
  static void ThreadProc(void* self);
  void Loop();
  void ProcessNewRequest();
  void ProcessNewResponse();
  void ProcessSessionError();

  std::shared_ptr<CAsyncRpcSessionCtx> m_context;
  std::shared_ptr<synch::CWaiter> m_waiter;
  std::unique_ptr<synch::thread_t> m_thread;
};

// A callback that sets the caller's event once the outcome is known.
class CAsyncRpcCallback : public IRpcCallback {
 public:
  explicit CAsyncRpcCallback(std::shared_ptr<CNfsEvent> event) : m_event(std::move(event)) {}

  void OnResponse(const std::shared_ptr<CRpcResponse>& response) override;
  void OnError(const std::exception& error) override;
  // Rethrows a stored failure, of its own class, with the line "Failed to
  // check async RPC callback".
  void Check() const;
  std::shared_ptr<CRpcResponse> GetResponse() const;

 private:
  std::shared_ptr<CNfsEvent> m_event;
  mutable std::mutex m_lock;
  std::shared_ptr<CRpcResponse> m_response;
  std::shared_ptr<exc::exc_base_t> m_error;
};

class CAsyncRpcSession : public IRpcSession {
 public:
  // NfsAsyncRpcRecvThreadsNum dispatch threads (0 counts as 1, with a warning).
  CAsyncRpcSession(SNfsConnection connection, std::shared_ptr<synch::completion_port_t> completionPort);
  // Joins every thread; calls still pending end with "Async rpc session
  // stopped", or with the session's failure when it had failed.
  ~CAsyncRpcSession() override;

  // Never blocks on the network; once the session failed, the callback
  // hears the failure on this thread before it returns.
  void SendRequestContext(const std::shared_ptr<CRpcRequestContext>& context) override;
  bool IsAlive() const override;
  // "Host: %1:%2, Local port: %3".
  std::string GetDescription() const override;

 private:
  void Stop();

  SNfsConnection m_connection;
  std::shared_ptr<CAsyncRpcSessionCtx> m_context;
  std::vector<std::shared_ptr<CAsyncRpcSessionThread>> m_threads;
};

// Connects, mounts and checks a share, and stores its root information.
class CAsyncRpcSessionFactory : public IRpcSessionFactory {
 public:
  using IRpcSessionFactory::Create;
  std::shared_ptr<IRpcSession> Create(const std::string& host, const std::string& mountPath,
                                      std::vector<std::uint8_t>& rootHandle,
                                      const std::shared_ptr<synch::completion_port_t>& port) override;
};

}  // namespace nfs
