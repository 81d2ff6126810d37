// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "io/platform_helpers.h"
#include "net/socket_handle.h"

namespace net {

// The IPv4 TCP socket under the TCP connection (and so under TLS). It sends,
// receives and waits with time-outs, and reports every transfer to the
// performance-event log and the process's I/O statistics. The descriptor is
// blocking while it connects; its owner switches it to non-blocking mode
// once connected (SetNonBlocking), so that a call that would block returns
// -1 and the waits bound how long a silent peer can hold a caller. Waits use
// poll on Linux, so any descriptor number works. On Windows the socket is
// non-blocking behind two event objects, one per direction: PrepareSend and
// PrepareRecv subscribe it to that direction's network events, and the
// waits wait on that direction's event. No lock: one thread at a time.
class nonblocking_socket_t {
 public:
  struct empty_t {};

  // A new IPv4 stream socket; a refusal throws tcp_exc_t "Failed to create SOCKET object.".
  nonblocking_socket_t();
  // No descriptor: every operation that needs one fails with "Nonblocking socket is not initialized.".
  explicit nonblocking_socket_t(empty_t);
  ~nonblocking_socket_t();
  nonblocking_socket_t(const nonblocking_socket_t&) = delete;
  nonblocking_socket_t& operator=(const nonblocking_socket_t&) = delete;

  sock::handle_t GetSocket() const;
  // Shown as "Socket" in wait failures and as "Remote peer" in transfer failures.
  void SetDescription(const std::string& description) { m_description = description; }
  const std::string& GetDescription() const { return m_description; }
  void SetNonBlocking();
  // TCP_NODELAY on: the protocols over this socket write a request's header
  // and body in separate sends and then wait for the reply, which Nagle's
  // algorithm would hold back until the peer's delayed acknowledgement.
  void SetNoDelay();
  // Before a further connect after a failed one. Winsock takes no second
  // connect on a socket whose connect failed: the Windows build swaps in a
  // fresh socket (a refusal throws as the constructor does); Linux keeps it.
  void RenewAfterFailedConnect();

  // Called before every send and receive: on Windows they subscribe the
  // socket to FD_WRITE and FD_CLOSE, or FD_READ and FD_CLOSE, on that
  // direction's event (event 5393); nothing to prepare on Linux.
#ifdef _WIN32
  void PrepareSend(const std::string& protocol);
  void PrepareRecv(const std::string& protocol);
#else
  void PrepareSend(const std::string& protocol) {}
  void PrepareRecv(const std::string& protocol) {}
#endif

  // One send of the whole length: the count sent (maybe fewer), -1 when it
  // would block; other failures throw tcp_exc_t. A closed peer is an error,
  // never a signal.
  int Send(const void* data, int length);
  // One receive: the count, 0 when the peer ended the stream, -1 when it would block.
  int Recv(void* buffer, int size);

  // Return once the socket is writable (readable, or at the end of the
  // stream); a time-out throws net_timeout_exc_t, a failed wait a runtime
  // error, both naming the protocol and the description. 0 checks once; a
  // negative time waits without limit.
  void Wait4Ready2Send(int timeoutMs, const std::string& protocol);
  void Wait4AnyDataRecv(int timeoutMs, const std::string& protocol);

  // Both directions; see network_connection_t::Shutdown.
  void Shutdown();

 private:
  // True when ready, false on time-out; throws the wait failure.
  bool WaitReady(bool write, int timeoutMs, const char* operation) const;
  // The descriptor (and on Windows both events) released, events 5383 and 5384 around it.
  void Close();
  // Windows: both event objects closed; nothing on Linux.
  void ReleaseEvents();
  // After a shutdown, wakes threads inside a wait: Windows sets both event
  // objects (a shutdown of our own signals neither); poll wakes by itself.
  void WakeWaiters();

  sock::handle_t m_socket = sock::kNoSocket;
  std::string m_description;
  const io::perf_event_flags_t m_perf;
#ifdef _WIN32
  enum class subscription_t { none, write, read };
  void Subscribe(subscription_t subscription, const std::string& protocol);
  void* m_sendEvent = nullptr;
  void* m_recvEvent = nullptr;
  subscription_t m_subscribed = subscription_t::none;
#endif
};

}  // namespace net
