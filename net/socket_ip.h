// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/platform_helpers.h"
#include "net/net_exceptions.h"
#include "net/nonblocking_io_dev.h"
#include "net/socket_handle.h"

struct sockaddr_in;

namespace crypto {
class CKeySet;
}
namespace alglib::crypter {
class CTrafficCrypterImpl;
}

namespace api {

using socket_t = net::sock::handle_t;

// SO_KEEPALIVE on, 5 probes, the first after `idleMs`, then every
// `intervalMs` (whole seconds, rounded down; on Windows the stack's own
// keep-alive values in milliseconds, its probe count fixed); the first
// refused setting throws "WIN: Unable to update socket keep-alive settings.
// Error code: [%1].".
void SetSocketKeepAlive(socket_t socket, std::uint64_t idleMs, std::uint64_t intervalMs);
// Probes after 15 s of silence, every 2 s.
void SetDefaultKeepAlive(socket_t socket);

// An IPv4 socket: binds to the first free port of a range, listens and
// accepts, connects by address, host name or aliases, and moves bytes
// blocking (exact counts, each wait bounded by the time-out), at once
// (non-blocking calls) or as datagrams. After EnableEncryption, Send, Recv,
// NonBlockingRecv and PrepareSendBuffer go through a traffic crypter. Waits
// use poll on Linux, so any descriptor number works, and no send raises
// SIGPIPE. On Windows the socket stays blocking between calls, and a
// connected one whose shut-down-on-close flag is set (until
// SetAbortiveClose) is shut down before it is closed (events 5388, 5389).
// Every socket call is reported to the performance-event log and the I/O
// statistics. No lock: one thread at a time; the crypter calls back into
// this object on the caller's thread. One exception: on a plain socket,
// Send with a time-out and Recv with a time-out share no mutable state, so
// one thread may send while another receives, and a third may Shutdown to
// end both waits.
class CSocketIP : private io::INonBlockingIoDev {
 public:
  using byte_t = io::byte_t;
  using streamsize_t = io::streamsize_t;

  // A new TCP stream socket, or a UDP datagram socket; "Cannot create socket" on refusal.
  explicit CSocketIP(bool tcp);
  // Adopts a descriptor; no system call.
  CSocketIP(socket_t socket, bool connected);
  CSocketIP(socket_t socket, bool connected, const std::string& peerName);
  ~CSocketIP() override;

  void Close();
  // Hands the descriptor over, open, and leaves this object empty.
  socket_t Detach();
  // InvalidSocket() when none is held.
  socket_t GetSocket() const { return m_socket; }
  // Both directions, the descriptor kept: a thread waiting on it wakes.
  void Shutdown();

  // true turns TCP_NODELAY off, false on.
  void SetNoDelay(bool delay);
  // SO_LINGER on with a time of 0: closing resets the connection, so its
  // local port is free again at once. "Cannot set SO_LINGER option" with the
  // errno suffix when refused.
  void SetAbortiveClose();
  void SetKeepAlive(std::uint64_t idleMs, std::uint64_t intervalMs);
  // Seconds each readiness wait of Read and Write may take; 0: no limit.
  void SetTimeout(std::uint64_t seconds) { m_timeout = seconds; }
  std::uint64_t GetTimeout() const { return m_timeout; }
  // Binds the wildcard address to the first port of [min, max] that is not
  // in use and stores it in `port`. With every port in use it returns false
  // without an exception, `port` unchanged, and logs the scope's failure line.
  bool BindToPortRange(std::uint16_t min, std::uint16_t max, std::uint16_t& port);
  // A new socket bound to the first free local port of [first, last], counting
  // up (a port in use, or one this process may not bind, is skipped; with no
  // port free the system chooses one), connected to host:port: a host that
  // starts with a letter is resolved as a name, any other is read as a dotted
  // IPv4 address. A connect that finds the address pair in use starts over
  // from the port after the one just bound; past `last` it throws "Port number
  // out of range", as a `first` beyond `last` does. Logs "Connection
  // established with %1, local port:%2" on the "net" channel and reports the
  // local port. A refused or timed-out connect throws with the socket error
  // as its code (IsConnectRefusedOrTimedOut).
  static std::shared_ptr<CSocketIP> ConnectFromPortRange(const std::string& host, std::uint16_t port,
                                                         std::uint16_t first, std::uint16_t last,
                                                         std::uint16_t& localPort);
  void Listen();
  socket_t AcceptSocket();
  // A connected socket for the next connection, encrypted with this
  // listener's key set when it has one.
  std::shared_ptr<CSocketIP> Accept();
  // A failed connect throws exc::runtime_exc_t with the socket error as its
  // code; ConnectToHost's failure carries the code of its last attempt.
  void Connect(const std::string& address, int port);
  void Connect(const sockaddr_in& address);
  void ConnectToHost(const std::string& host, std::uint16_t port);
  void ConnectByAlias(const std::vector<std::string>& aliases, std::uint16_t port);
  void Ioctl(unsigned long command, void* argument);
  bool IsConnected() const { return m_connected; }

  // Exactly `size` bytes or an exception: api::CCloseTCPConnection at the
  // peer's end, exc::socket_timeout_exc_t after a wait of the time-out. A
  // request of 0 bytes returns 0 at once.
  streamsize_t Read(byte_t* buffer, std::size_t size) override;
  streamsize_t Write(const byte_t* buffer, std::size_t size) override;
  // One call that does not wait: true with the count (at least 1 for a
  // read), false when nothing can move now.
  bool NonBlockingRead(byte_t* buffer, std::size_t size, streamsize_t& count) override;
  bool NonBlockingWrite(const byte_t* buffer, std::size_t size, streamsize_t& count) override;

  // All bytes, through the crypter when encrypted.
  void Send(const byte_t* buffer, std::size_t size, std::uint64_t timeoutSeconds);
  void Recv(byte_t* buffer, std::size_t size);
  void Recv(byte_t* buffer, std::size_t size, std::uint64_t timeoutSeconds);
  bool NonBlockingRecv(byte_t* buffer, std::size_t size, streamsize_t& count);
  // Always plain: an encrypting caller sends a buffer from PrepareSendBuffer.
  bool NonBlockingSend(const byte_t* buffer, std::size_t size, streamsize_t& count);
  // The frame for these bytes when encrypted, else a copy of them.
  std::shared_ptr<std::vector<byte_t>> PrepareSendBuffer(const byte_t* buffer, std::size_t size);
  int SendTo(const byte_t* buffer, std::size_t size, const sockaddr_in& address);
  int RecvFrom(byte_t* buffer, std::size_t size, sockaddr_in& address);
  [[noreturn]] void TestRecvFrom();

  void EnableEncryption(const std::shared_ptr<crypto::CKeySet>& keySet);
  bool IsEncrypted() const { return m_crypter != nullptr; }
  std::shared_ptr<crypto::CKeySet> GetKeySet() const { return m_keySet; }
  alglib::crypter::CTrafficCrypterImpl* GetTrafficCrypter() const { return m_crypter.get(); }
  std::string GetPeerName() const { return m_peerName; }

  static int GetLastSocketError();
  static bool IsSocketError(int result) { return result < 0; }
  static bool IsWouldBlock(int error);
  static socket_t InvalidSocket() { return net::sock::kNoSocket; }

 private:
  // BindToPortRange that also skips ports the process may not bind.
  bool BindToPortRange(std::uint16_t min, std::uint16_t max, std::uint16_t& port, bool skipRefused);
  // Waits for the socket to be readable or writable: false when the time
  // (seconds, 0 for no limit) ran out; a failed wait writes event 5392 and
  // throws `failure` with the errno suffix.
  bool WaitReady(bool write, std::uint64_t timeoutSeconds, const char* failure);
  // Read and Write with the time-out given instead of the stored one;
  // `operation` is the caller as the compiler spells it, which the Windows
  // build's failures name.
  streamsize_t ReadWithin(byte_t* buffer, std::size_t size, std::uint64_t timeout, const char* operation);
  streamsize_t WriteWithin(const byte_t* buffer, std::size_t size, std::uint64_t timeout, const char* operation);

  // Windows: a connected socket is shut down in both directions before it is closed.
  void ShutdownBeforeClose();

  std::shared_ptr<crypto::CKeySet> m_keySet;
  std::shared_ptr<alglib::crypter::CTrafficCrypterImpl> m_crypter;
  std::string m_peerName = "n/a";
  std::uint64_t m_timeout = 0;
  socket_t m_socket = net::sock::kNoSocket;
  bool m_connected = false;
  // The last connect on this socket failed: the next one renews it first.
  bool m_connectFailed = false;
  // BindToPortRange bound it: a socket renewed after a failed connect keeps the port.
  bool m_boundToPort = false;
  // Set by Shutdown from any thread, for the waits under way (see WaitReady).
  std::atomic<bool> m_shutDown{false};
  // Only the Windows build consults it.
  bool m_shutdownOnClose = true;
  const io::perf_event_flags_t m_perf;
};

// Whether a connect failed because the peer refused it or did not answer in
// time, as the socket error of the exception says: the failures worth
// another attempt.
bool IsConnectRefusedOrTimedOut(const std::exception& e);

}  // namespace api
