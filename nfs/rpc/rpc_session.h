// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace api {
class CSocketIP;
}
namespace synch {
class completion_port_t;
}

// The TCP connections of the NFS client and the session interface every
// call goes through, with its simplest form: one call at a time on the
// caller's thread, each call and each reply one record-marked fragment.
namespace nfs {

class CRpcRequest;
class CRpcResponse;
class CRpcRequestContext;
class CXidGenerator;
class IRpcCallback;

// The largest reply record a session takes, checked on the record mark
// before anything is allocated: a server's largest read or write (64 MiB)
// and room for the headers around it. A larger mark is the peer's word for
// up to 2 GiB and is refused.
inline constexpr std::uint32_t kMaxRpcRecordSize = 64 * 1024 * 1024 + 64 * 1024;

// A reply must have come whole this many receive time-outs
// (NfsRecvTimeoutSec) after its call: the time-out bounds each silent
// stretch only, and a server that sends one byte a second would otherwise
// hold a call for as long as its record takes, years for the largest.
inline constexpr std::uint32_t kReplyDeadlineReceiveTimeouts = 4;

using reply_clock_t = std::chrono::steady_clock;

// When a reply must have come whole.
struct SReplyDeadline {
  reply_clock_t::time_point at;
  std::uint64_t seconds = 0;  // the span it was set with, for the failure's text

  // kReplyDeadlineReceiveTimeouts x NfsRecvTimeoutSec (at least 1 s) from now.
  static SReplyDeadline FromNow();
};

// Exactly `size` bytes of a reply from the socket: each silent stretch may
// last `waitSeconds` (at least 1; exc::socket_timeout_exc_t after it), and
// the last byte must have come by the deadline, or "The RPC reply did not
// come whole within %1 seconds: %2 of %3 bytes had arrived.", marked as the
// peer's fault. The socket's own failures pass unchanged.
void ReceiveRpcBytes(api::CSocketIP& socket, std::uint8_t* buffer, std::size_t size, std::uint64_t waitSeconds,
                     const SReplyDeadline& deadline);

// One TCP connection to a server; copies share the socket.
struct SNfsConnection {
  std::shared_ptr<api::CSocketIP> socket;
  std::uint16_t local_port = 0;
  std::string host;
  std::uint16_t port = 0;

  // "Host: %1:%2, Local port: %3".
  std::string GetDescription() const;
};

// Where to connect and from which local ports. Connections bind the first
// free local port of the range, close abortively (so the port is free again
// at once) and send without delay.
struct SNfsConnectionParams {
  std::string host;  // a name, or a dotted IPv4 address
  std::uint16_t port = 0;
  std::uint16_t min_local_port = 0;
  std::uint16_t max_local_port = 0;

  // One attempt from the first port of the range.
  SNfsConnection Connect() const;
  // NfsConnectRetryCount attempts (none for 0: "Failed to create NFS
  // connection after exhausting all retry attempts. Host: [%1:%2]"), the
  // later ones from a random first port (FirstLocalPortOfRetry), with
  // "Next retry [%1/%2] in [%3] sec" and a pause of i seconds (at most
  // NfsConnectRetryMaxTimeoutSec) after attempt i. Only refusals and
  // time-outs are tried again; when every attempt failed the last one's
  // failure is thrown with its class and code.
  SNfsConnection ConnectWithRetries() const;

 private:
  // The socket, from `firstLocalPort` to the last port of the range.
  SNfsConnection ConnectFrom(std::uint32_t firstLocalPort) const;
};

// The host and port with the local range of NfsClientMinPort and
// NfsClientMaxPort; an option beyond 16 bits throws before any socket is made.
SNfsConnectionParams MakeNfsConnectionParams(const std::string& host, std::uint16_t port);

// The first local port of a connection attempt after the first: the first
// port of the range plus `random` (0 to RAND_MAX) modulo d, d = max / 2 - min
// in signed arithmetic, so that retries spread over the lower half of the
// range. With d of 0 there is no offset. An offset that would pass the last
// port is taken modulo the range's size instead, so an attempt always starts
// inside the range.
std::uint32_t FirstLocalPortOfRetry(std::uint16_t min, std::uint16_t max, std::int32_t random);

// A session: every call goes through it, and its outcome reaches the call's
// callback.
class IRpcSession {
 public:
  virtual ~IRpcSession() = default;
  // Wraps the two into a context for SendRequestContext.
  virtual void SendRequest(const std::shared_ptr<CRpcRequest>& request, const std::shared_ptr<IRpcCallback>& callback);
  virtual void SendRequestContext(const std::shared_ptr<CRpcRequestContext>& context) = 0;
  // False once a call of the session has failed.
  virtual bool IsAlive() const = 0;
  virtual std::string GetDescription() const = 0;
  // The machine name of every AUTH_SYS credential: this machine's host name,
  // or "localhost".
  std::string GetMachineName() const;
};

// One call at a time, on the caller's thread: the session lock is held from
// the XID draw to the end of the reply, so XIDs go out in order. The first
// failed call marks the session dead for good (IsAlive false); the
// connection stays open.
class CRpcSession : public IRpcSession {
 public:
  // Without a completion port the session makes its own. The first XID comes
  // from the options for the connection's local port.
  CRpcSession(SNfsConnection connection, std::shared_ptr<synch::completion_port_t> completionPort);
  ~CRpcSession() override;
  static std::shared_ptr<CRpcSession> Create(const SNfsConnection& connection);

  // Sends the call and reads its reply. Each silent stretch of the reply may
  // last NfsRecvTimeoutSec ("Wait RPC data failed"), the whole reply
  // SReplyDeadline's span from the call; a reply must be one fragment ("Partial
  // packet not implemented."), at most kMaxRpcRecordSize bytes, and carry
  // the call's XID. A failure is logged as "Failed to process NFS request",
  // marks the session failed and goes on with the trace line "Failed to
  // process nfs request".
  std::shared_ptr<CRpcResponse> SendAndRecv(const std::shared_ptr<CRpcRequest>& request);

  // The outcome reaches the context's callback before this returns; no
  // failure reaches the caller.
  void SendRequestContext(const std::shared_ptr<CRpcRequestContext>& context) override;
  bool IsAlive() const override;
  std::string GetDescription() const override;

  const SNfsConnection& GetConnection() const { return m_connection; }

 private:
  std::shared_ptr<CRpcResponse> ReceiveResponse(const SReplyDeadline& deadline);
  void ReceiveData(std::uint8_t* buffer, std::size_t size, const SReplyDeadline& deadline);

  std::mutex m_lock;
  SNfsConnection m_connection;
  std::shared_ptr<synch::completion_port_t> m_completionPort;
  std::shared_ptr<CXidGenerator> m_xidGenerator;
  std::uint32_t m_receiveTimeoutMs;
};

}  // namespace nfs
