// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_queues.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/rpc_session_factory.h"

namespace synch {
class CWaiter;
class completion_port_t;
class thread_t;
class trigger_sink_t;
}  // namespace synch

// A session that outlives its connection: it keeps every call it handed to
// its inner session until the call's reply came, and when the inner session
// fails it makes a new one and sends the unanswered calls again, in their
// first order, with new XIDs. A callback hears either its reply or, once a
// whole cycle of attempts failed, that cycle's last error; during the
// cool-down after such a cycle calls fail with it without an attempt. An
// inner session that failed on what the server sent (IsPeerRefusal) fails
// its calls with that at once; they are not sent again.
namespace nfs {

class CNfsReconnectPolicy;

// Calls handed to an inner session and not yet answered, by hand-over order.
class CRequestTracker {
 public:
  std::uint64_t Add(const std::shared_ptr<CRpcRequestContext>& context);
  // Whether the call was still tracked.
  bool Remove(std::uint64_t id);
  // Every call, in ascending id order; the tracker is left empty.
  std::vector<std::shared_ptr<CRpcRequestContext>> TakeAll();

 private:
  std::mutex m_lock;
  std::uint64_t m_nextId = 0;
  std::map<std::uint64_t, std::shared_ptr<CRpcRequestContext>> m_calls;
};

// The connection state, changed by the reconnect thread alone (the current
// session is read by callers too, under the lock).
class CReconnectCtx {
 public:
  // Connects at once; when every attempt of that cycle fails, the last
  // error is thrown with "Failed to initialize connection".
  CReconnectCtx(std::string host, std::string mountPath, std::shared_ptr<IRpcSessionFactory> factory,
                std::shared_ptr<synch::trigger_sink_t> reconnectSink);

  // False while cooling down or when the cycle failed (its error stored).
  bool Reconnect();
  bool IsReconnectAllowed() const;
  std::shared_ptr<exc::exc_base_t> GetFailure() const;
  std::shared_ptr<IRpcSession> GetSession() const;
  std::vector<std::uint8_t> GetRootHandle() const;
  // Releases the current inner session, which stops it: its threads end and
  // the calls still in it fail into their wrappers, which ignore that.
  void StopSession();

 private:
  bool TryReconnect();
  void Connect();

  std::string m_host;
  std::string m_mountPath;
  std::shared_ptr<IRpcSessionFactory> m_factory;
  std::shared_ptr<synch::trigger_sink_t> m_reconnectSink;
  std::shared_ptr<CNfsReconnectPolicy> m_policy;
  std::uint32_t m_cycles = 0;
  bool m_noCoolDown;
  std::uint32_t m_coolDownMs;
  bool m_coolDownActive = false;
  std::uint32_t m_giveUpTick = 0;

  mutable std::mutex m_lock;
  std::shared_ptr<synch::completion_port_t> m_completionPort;
  std::shared_ptr<IRpcSession> m_session;
  std::vector<std::uint8_t> m_rootHandle;
  std::shared_ptr<exc::exc_base_t> m_failure;
};

// The thread "ReconnectRpcThread" and what it owns.
class CReconnectableRpcSessionThread {
 public:
  CReconnectableRpcSessionThread(const std::string& host, const std::string& mountPath,
                                 std::shared_ptr<IRpcSessionFactory> factory,
                                 std::shared_ptr<CRpcContextQueue> contextQueue);
  // Sets Stop and joins (a running cycle ends first).
  ~CReconnectableRpcSessionThread();

  const std::shared_ptr<CReconnectCtx>& GetReconnectCtx() const { return m_reconnect; }
  // Sets Stop and waits for the thread to end.
  void Join();
  // Every tracked call, with this error; the inner session must have been
  // stopped, or it could still complete one of them.
  void FailTracked(const std::exception& error);

 private:
  static void ThreadProc(void* self);
  void Loop();
  void SendTracked(const std::shared_ptr<CRpcRequestContext>& context);
  void HandleReconnect();
  void FailAll(const std::exception& error);

  std::shared_ptr<CRpcContextQueue> m_contextQueue;
  std::shared_ptr<synch::CWaiter> m_waiter;
  std::shared_ptr<CRequestTracker> m_tracker;
  std::shared_ptr<CReconnectCtx> m_reconnect;
  std::unique_ptr<synch::thread_t> m_thread;
};

class CReconnectableRpcSession : public IRpcSession {
 public:
  CReconnectableRpcSession(const std::string& host, const std::string& mountPath,
                           std::shared_ptr<IRpcSessionFactory> factory);
  // Joins the thread and stops the inner session; queued and tracked calls
  // end with "Reconnect async session stopped".
  ~CReconnectableRpcSession() override;

  void SendRequestContext(const std::shared_ptr<CRpcRequestContext>& context) override;
  bool IsAlive() const override;
  // The current inner session's.
  std::string GetDescription() const override;
  std::vector<std::uint8_t> GetRootHandle() const;

 private:
  std::shared_ptr<CRpcContextQueue> m_contextQueue;
  std::unique_ptr<CReconnectableRpcSessionThread> m_thread;
};

class CReconnectableRpcSessionFactory : public IRpcSessionFactory {
 public:
  explicit CReconnectableRpcSessionFactory(std::shared_ptr<IRpcSessionFactory> inner) : m_inner(std::move(inner)) {}
  using IRpcSessionFactory::Create;
  // The port is not used: every inner session gets a port of its own.
  std::shared_ptr<IRpcSession> Create(const std::string& host, const std::string& mountPath,
                                      std::vector<std::uint8_t>& rootHandle,
                                      const std::shared_ptr<synch::completion_port_t>& port) override;

 private:
  std::shared_ptr<IRpcSessionFactory> m_inner;
};

}  // namespace nfs
