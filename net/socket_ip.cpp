// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/socket_ip.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/exc/rethrow.h"
#include "core/log/exc_log.h"
#include "core/perf/perf_event.h"
#include "core/util/workload_stats.h"
#include "crypto/keyset.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "net/addresses.h"
#include "net/socket_api.h"
#include "net/socket_ip_platform.h"
#include "net/traffic_crypter.h"

namespace api {
namespace {

using perf::CPerfEventArg;
namespace sock = net::sock;

// Opens, binds, connects and accepts IPv4 sockets and moves bytes through them, with performance
// events and I/O statistics around the stream transfers. Send and Recv go through a crypter when
// one is attached and otherwise straight to the loops that move the whole length. Those loops try
// each call without blocking and turn to WaitReady only after one that would block. WaitReady
// works in short slices, so that it notices a Shutdown from another thread. A failed connect is
// remembered in m_connectFailed, and the next Connect renews the socket first.
constexpr std::int32_t kEvPreRecv = 5377;
constexpr std::int32_t kEvPostRecv = 5378;
constexpr std::int32_t kEvPreSend = 5379;
constexpr std::int32_t kEvPostSend = 5380;
constexpr std::int32_t kEvPreClose = 5383;
constexpr std::int32_t kEvPostClose = 5384;
constexpr std::int32_t kEvFailed = 5385;
constexpr std::int32_t kEvPreIoctl = 5386;
constexpr std::int32_t kEvPostIoctl = 5387;
constexpr std::int32_t kEvAccepted = 5390;
constexpr std::int32_t kEvAcceptFailed = 5391;
constexpr std::int32_t kEvWaitFailed = 5392;
constexpr std::int32_t kEvConnecting = 5396;
constexpr std::int32_t kEvConnected = 5397;
constexpr std::int32_t kEvConnectFailed = 5398;

// The most one system call is asked to move; loops go on with the rest.
constexpr std::size_t kMaxCall = 0x7FFFFFFF;

// How long a wait runs before it looks whether the socket was shut down.
constexpr std::chrono::milliseconds kShutdownCheckSlice{100};

// Fixed texts for failure events and errors: ReadWithin and WriteWithin serve several callers, so
// __PRETTY_FUNCTION__ inside them would name the helper and not the public call.
const char kReadSignature[] = "virtual std::streamsize api::CSocketIP::Read(byte_t*, size_t)";
const char kWriteSignature[] = "virtual std::streamsize api::CSocketIP::Write(const byte_t*, size_t)";
const char kNonBlockingReadSignature[] =
    "virtual bool api::CSocketIP::NonBlockingRead(byte_t*, size_t, std::streamsize&)";
const char kNonBlockingWriteSignature[] =
    "virtual bool api::CSocketIP::NonBlockingWrite(const byte_t*, size_t, std::streamsize&)";

using platform::errno_suffix;

[[noreturn]] void throw_with_errno(const std::string& text, int error) {
  throw exc::runtime_exc_t(text + errno_suffix(error));
}

// The descriptor as events show it.
std::int32_t id(socket_t socket) { return sock::id_of(socket); }

}  // namespace

std::string platform::errno_suffix(int error) { return " Errno error: [" + util::to_str(error) + "]."; }

// Both values are milliseconds: 15 seconds of idle time, then an interval of 2 seconds.
void SetDefaultKeepAlive(socket_t socket) { SetSocketKeepAlive(socket, 15000, 2000); }

CSocketIP::CSocketIP(bool tcp) {
  m_socket = tcp ? sock::open(SOCK_STREAM, IPPROTO_TCP) : sock::open(SOCK_DGRAM, IPPROTO_UDP);
  if (m_socket == sock::kNoSocket) platform::throw_create_failed(sock::last_error());
}

// Takes over an existing descriptor: Close and the destructor release it, so the caller must not
// close it as well.
CSocketIP::CSocketIP(socket_t socket, bool connected) : m_socket(socket), m_connected(connected) {}

CSocketIP::CSocketIP(socket_t socket, bool connected, const std::string& peerName)
    : m_peerName(peerName), m_socket(socket), m_connected(connected) {}

CSocketIP::~CSocketIP() {
  // Exceptions stop here, because one that left a destructor would end the process.
  try {
    ShutdownBeforeClose();
    Close();
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
  // The crypter points back at this object: it goes first.
  m_crypter.reset();
}

void CSocketIP::Close() {
  // A repeated Close, or one after Detach, finds kNoSocket and does nothing.
  if (m_socket == sock::kNoSocket) return;
  const socket_t socket = m_socket;
  // The member is cleared before the handle is released. If the event logging throws, the object
  // already counts as closed, and the destructor does not close a handle number that the system
  // may have given out again.
  m_socket = sock::kNoSocket;
  m_connected = false;
  m_connectFailed = false;
  m_boundToPort = false;
  m_shutDown = false;
  // The descriptor is released even when the performance log fails.
  struct closer_t {
    socket_t socket;
    ~closer_t() { sock::close(socket); }
  };
  {
    // Closes the socket at the end of this block, which puts the release between the two events.
    closer_t closer{socket};
    if (m_perf.IsEnabled(kEvPreClose)) perf::LogPerfEventList(kEvPreClose, {CPerfEventArg(id(socket))});
  }
  if (m_perf.IsEnabled(kEvPostClose)) perf::LogPerfEventList(kEvPostClose, {CPerfEventArg(id(socket))});
}

// Hands the descriptor to the caller without closing it. The caller owns it from here on, and this
// object's destructor no longer touches it.
socket_t CSocketIP::Detach() {
  const socket_t socket = m_socket;
  m_socket = sock::kNoSocket;
  m_connected = false;
  m_connectFailed = false;
  m_boundToPort = false;
  m_shutDown = false;
  m_peerName = "n/a";
  return socket;
}

void CSocketIP::Shutdown() {
  if (m_socket == sock::kNoSocket) return;
  sock::shutdown_both(m_socket);
  // Set after the system call, so that a wait which sees the flag sends its caller to a socket on
  // which the shutdown was already made. The descriptor stays open, since another thread may still
  // be using it; Close releases it.
  m_shutDown = true;
}

void CSocketIP::SetNoDelay(bool delay) {
  // The option has the opposite sense of the argument: delay true writes 0, which leaves Nagle's
  // algorithm on.
  const int value = delay ? 0 : 1;
  if (::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof(value)) != 0)
    platform::throw_no_delay_failed(sock::last_error());
}

void CSocketIP::SetKeepAlive(std::uint64_t idleMs, std::uint64_t intervalMs) {
  SetSocketKeepAlive(m_socket, idleMs, intervalMs);
}

void CSocketIP::SetAbortiveClose() {
  // Linger switched on with a time of 0: closing drops unsent data and sends a reset in place of
  // the normal closing exchange.
  const linger value{1, 0};
  if (::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof(value)) != 0)
    throw_with_errno("Cannot set SO_LINGER option", sock::last_error());
  // The reset is the close: no orderly shutdown before it.
  m_shutdownOnClose = false;
}

bool CSocketIP::BindToPortRange(std::uint16_t min, std::uint16_t max, std::uint16_t& port) {
  return BindToPortRange(min, max, port, false);
}

// Tries the ports from min upward and keeps the first that binds, on all local interfaces. With
// 5000 to 5002 and 5000 in use, it binds 5001, stores it in port and returns true. False means
// that the range was used up, and port is then unchanged. A bind error other than the ones skipped
// below throws at once and ends the search.
bool CSocketIP::BindToPortRange(std::uint16_t min, std::uint16_t max, std::uint16_t& port, bool skipRefused) {
  logging::trace_fail_t scope(logging::channels::net(),
                              util::str_format("Binding to port range. Min: %1, Max: %2.", min, max));
  if (max < min) throw exc::runtime_exc_t("Port range is invalid. Min: %1, Max: %2", min, max);
  const bool traceRetries = CAgentOptions::Instance().IsTraceBindRetries();
  platform::prepare_bind(m_socket);
  // A wider counter, so that a range ending at 65535 stops there.
  for (std::uint32_t candidate = min; candidate <= max; ++candidate) {
    if (traceRetries) logging::channels::net().trace(util::str_format("Trying to bind to port: %1", candidate));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(candidate));
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      scope.finish_ok();
      port = static_cast<std::uint16_t>(candidate);
      m_boundToPort = true;
      return true;
    }
    const int error = sock::last_error();
    if (sock::is_address_in_use(error) || (platform::bind_skips_refused(skipRefused) && sock::is_access_denied(error)))
      continue;
    throw exc::runtime_exc_t("Cannot bind socket to specified port: %1. Error code: %2", candidate, error);
  }
  return false;
}

void CSocketIP::Listen() {
  if (::listen(m_socket, 128) != 0)
    throw_with_errno("Cannot listen socket in CSocketIP::Listen", sock::last_error());
}

socket_t CSocketIP::AcceptSocket() {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  const socket_t socket = sock::accept(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
  if (socket == sock::kNoSocket) {
    // The text is built before the event is logged, since the logging may change the last error.
    const std::string text = "Cannot accept socket" + errno_suffix(sock::last_error());
    perf::LogPerfEvent(kEvAcceptFailed, CPerfEventArg(id(m_socket)), CPerfEventArg(text));
    throw exc::runtime_exc_t(text);
  }
  perf::LogPerfEvent(kEvAccepted, CPerfEventArg(id(m_socket)), CPerfEventArg(id(socket)),
                     CPerfEventArg("remote: " + SockAddrToString(address)));
  return socket;
}

std::shared_ptr<CSocketIP> CSocketIP::Accept() {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  const socket_t socket = AcceptSocket();
  // AcceptSocket only logs the peer's address, so it is asked for again here. A peer that has
  // already gone makes this fail; the connection is still returned, named after a zeroed address.
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) address = sockaddr_in{};
  auto accepted = std::make_shared<CSocketIP>(socket, true, SockAddrToString(address));
  // A listener with a keyset passes it on, and each accepted connection gets a crypter of its own
  // over its own socket.
  if (m_keySet) accepted->EnableEncryption(m_keySet);
  return accepted;
}

void CSocketIP::Connect(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  // inet_pton takes only the dotted form, so a host name is refused before any socket call; names
  // go through ConnectToHost.
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
    throw exc::runtime_exc_t("Cannot connect to socket: [%1] is no IPv4 address in dotted form.", address);
  Connect(target);
  m_peerName = SockAddrToString(target);
}

void CSocketIP::Connect(const sockaddr_in& address) {
  // The renewal waits until another connect is really asked for, because a socket whose connect
  // failed may not accept a second one. A caller that gives up after the failure pays nothing for
  // it.
  if (m_connectFailed) {
    m_connectFailed = false;
    const socket_t failed = m_socket;
    // The member is empty while the renewal runs, so an exception from it does not leave this
    // object holding the descriptor it has handed over.
    m_socket = sock::kNoSocket;
    m_socket = platform::renew_after_failed_connect(failed, m_boundToPort);
  }
  perf::LogPerfEvent(kEvConnecting, CPerfEventArg(id(m_socket)), CPerfEventArg(SockAddrToString(address)));
  if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved before the logging, which may change it. The flag on the next line is also set first,
    // so that a failure to log cannot hide that the socket needs renewing.
    const int error = sock::last_error();
    m_connectFailed = true;
    perf::LogPerfEvent(kEvConnectFailed, CPerfEventArg(id(m_socket)),
                       CPerfEventArg(platform::connect_failure_event_text(error)));
    throw exc::runtime_exc_t("Cannot connect to socket." + errno_suffix(error), error);
  }
  perf::LogPerfEvent(kEvConnected, CPerfEventArg(id(m_socket)));
  m_connected = true;
}

// Tries the resolved addresses in order until one connects. If none does, the texts of all the
// failures are joined into one exception, whose code is that of the last runtime_exc_t caught, or
// 0 when no address was tried.
void CSocketIP::ConnectToHost(const std::string& host, std::uint16_t port) {
  const auto list = ResolveHost(host, port);
  std::string errors;
  std::int32_t lastError = 0;
  for (const addrinfo* entry = list->Get(); entry != nullptr; entry = entry->ai_next) {
    // The cast below reads a whole sockaddr_in, so an entry with a missing or shorter address is
    // passed over, like those of another family or protocol.
    if (entry->ai_family != AF_INET || entry->ai_socktype != SOCK_STREAM || entry->ai_protocol != IPPROTO_TCP ||
        entry->ai_addr == nullptr || entry->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
      continue;
    try {
      Connect(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
      // Connecting by sockaddr sets no peer name, so the host is recorded here as the caller gave
      // it.
      m_peerName = host + ":" + util::to_str(port);
      return;
    } catch (const exc::runtime_exc_t& e) {
      errors += e.what();
      lastError = e.get_code();
    } catch (const std::exception& e) {
      errors += e.what();
    }
  }
  exc::runtime_exc_t failure(platform::kConnectToHostFailure, host, errors);
  // The code has to survive the joining of the texts: ConnectFromPortRange reads it to recognise
  // an address pair in use.
  failure.set_code(lastError);
  throw failure;
}

// Connects from a local port between first and last. When a port binds but its address pair with
// this peer is taken, the search goes on one port higher: with 6000 to 6002 and the pair of 6000
// taken, the next try starts at 6001, and a pair taken at 6002 ends in an exception. If no port of
// the range can be bound, the connect is made all the same and the system picks the local port.
std::shared_ptr<CSocketIP> CSocketIP::ConnectFromPortRange(const std::string& host, std::uint16_t port,
                                                           std::uint16_t first, std::uint16_t last,
                                                           std::uint16_t& localPort) {
  // Wider than a port, so that a range ending at 65535 stops there.
  std::uint32_t from = first;
  for (;;) {
    if (from > last) throw exc::runtime_exc_t("Port number out of range");
    // A socket whose connect failed cannot be bound again: each try takes a new one.
    auto socket = std::make_shared<CSocketIP>(true);
    std::uint16_t bound = 0;
    const bool isBound = socket->BindToPortRange(static_cast<std::uint16_t>(from), last, bound, true);
    try {
      // A leading letter marks a name to be resolved; anything else must be a dotted address, and
      // an empty host fails there. The cast is needed because isalpha is undefined for negative
      // char values.
      if (!host.empty() && std::isalpha(static_cast<unsigned char>(host.front())))
        socket->ConnectToHost(host, port);
      else
        socket->Connect(host, port);
    } catch (const exc::runtime_exc_t& e) {
      // Linux tells a bound port whose address pair is taken by EADDRNOTAVAIL.
      const bool pairInUse = sock::is_address_pair_in_use(e.get_code());
      // An unbound socket did not take its port from the range, so starting higher would not help,
      // and its failure goes to the caller like other connect errors.
      if (isBound && pairInUse) {
        if (bound >= last) throw exc::runtime_exc_t("Port number out of range");
        from = static_cast<std::uint32_t>(bound) + 1;
        continue;
      }
      throw;
    }
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // The system is asked for the port, since bound is still 0 when no port of the range could be
    // bound.
    if (::getsockname(socket->m_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
      throw_with_errno("Cannot get the local address of a socket", sock::last_error());
    localPort = ntohs(local.sin_port);
    logging::channels::net().info(
        util::str_format("Connection established with %1, local port:%2", socket->GetPeerName(), localPort));
    return socket;
  }
}

// The first alias that connects wins. ConnectToHost either connects or throws, so each failed
// alias adds its text and the next one is tried; an empty list throws with no error text.
void CSocketIP::ConnectByAlias(const std::vector<std::string>& aliases, std::uint16_t port) {
  std::string errors;
  for (const auto& alias : aliases) {
    try {
      ConnectToHost(alias, port);
      if (m_connected) return;
    } catch (const std::exception& e) {
      errors += e.what();
    }
  }
  throw exc::runtime_exc_t("Cannot connect by alias. Error: %1", errors);
}

void CSocketIP::Ioctl(unsigned long command, void* argument) {
  perf::LogPerfEvent(kEvPreIoctl, CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::int32_t>(command)));
  const int result = sock::ioctl(m_socket, command, argument);
  // Taken before the second event is logged, and 0 on success, when the last error would be left
  // over from some earlier call.
  const int error = result < 0 ? sock::last_error() : 0;
  perf::LogPerfEvent(kEvPostIoctl, CPerfEventArg(id(m_socket)), CPerfEventArg(result), CPerfEventArg(error));
  if (result < 0) throw_with_errno("ioctlsocket error in CSocketIP::Ioctl", error);
}

// Returns false only when the time has run out; a time-out of 0 sets no limit, and the wait then
// ends by readiness, a shutdown or an error. On a silent peer a limit of 1 second takes about ten
// slices of 100 ms, and m_shutDown is looked at before each of them.
bool CSocketIP::WaitReady(bool write, std::uint64_t timeoutSeconds, const char* failure) {
  using clock_t = std::chrono::steady_clock;
  // Capped at 365 days, or 31536000 seconds, so that a huge time-out cannot overflow the clock
  // arithmetic below.
  const auto limit = std::chrono::seconds(std::min<std::uint64_t>(timeoutSeconds, 24u * 3600u * 365u));
  auto deadline = clock_t::now() + limit;
  for (;;) {
    // In slices, and ready once shut down: a Shutdown from another thread
    // ends no wait under way in Winsock's select. The call that follows
    // meets the shutdown.
    if (m_shutDown) return true;
    auto slice = kShutdownCheckSlice;
    if (timeoutSeconds != 0) {
      // Rounded up: with 0.4 ms left the wait still gets 1 ms, where rounding down would give 0
      // and end it early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_t::now());
      if (left.count() <= 0) return false;
      // The last slice shrinks to the time left: with 30 ms to go the call waits 30 ms, not 100.
      slice = std::min(slice, left);
    }
    const int result = sock::wait_ready(m_socket, write, static_cast<int>(slice.count()));
    if (result > 0) return true;
    if (result == 0) continue;
    const int error = sock::last_error();
    // A signal restarts the wait with its whole time.
    if (error == EINTR) {
      deadline = clock_t::now() + limit;
      continue;
    }
    if (m_perf.IsEnabled(kEvWaitFailed))
      perf::LogPerfEventList(kEvWaitFailed, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::int32_t>(error))});
    throw_with_errno(failure, error);
  }
}

CSocketIP::streamsize_t CSocketIP::Read(byte_t* buffer, std::size_t size) {
  return ReadWithin(buffer, size, m_timeout, __PRETTY_FUNCTION__);
}

// Fills the whole buffer or throws; it does not return a short count. The time-out bounds each
// wait, not the whole call: with 30 seconds and a peer that sends a piece every 20, the read goes
// on until size is reached, and 0 waits without limit. After an exception part of the data may
// already be in the buffer, and the caller is not told how much.
CSocketIP::streamsize_t CSocketIP::ReadWithin(byte_t* buffer, std::size_t size, std::uint64_t timeout,
                                              const char* operation) {
  if (!m_connected) throw exc::runtime_exc_t("Trying to receive over not connected socket.");
  if (size == 0) return 0;
  auto& stats = util::get_io_stats();
  std::size_t done = 0;
  // Each call goes first and the wait only follows a call that found
  // nothing: the same time-out per wait, one system call less per piece.
  bool wait = false;
  while (done < size) {
    if (wait && !WaitReady(false, timeout, "Select error in  CSocketIP::Read."))
      throw exc::socket_timeout_exc_t(timeout);
    wait = false;
    const std::size_t wanted = std::min(size - done, kMaxCall);
    stats.BeginNetReceive();
    if (m_perf.IsEnabled(kEvPreRecv))
      perf::LogPerfEventList(kEvPreRecv, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::uint64_t>(wanted)),
                                          CPerfEventArg(std::int32_t{0})});
    // Not blocking here keeps the time-out the bound of the call.
    const std::int64_t result = sock::recv(m_socket, buffer + done, wanted, true);
    // Read at once, because the logging and statistics that follow may change it.
    const int error = result < 0 ? sock::last_error() : 0;
    if (m_perf.IsEnabled(kEvPostRecv))
      perf::LogPerfEventList(kEvPostRecv, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::int32_t>(result)),
                                           CPerfEventArg(error)});
    // A failure is counted as 0 bytes, so that the begin above is matched on this path too.
    stats.EndNetReceive(result < 0 ? 0 : result);
    if (result > 0) {
      done += static_cast<std::size_t>(result);
      continue;
    }
    // The end of the stream, a connection the stack gave up and a socket this side shut down
    // become the same exception, so a caller has one case for a finished connection.
    if (result == 0 || sock::is_connection_aborted(error) || sock::is_shut_down(error)) throw CCloseTCPConnection();
    if (IsWouldBlock(error)) {
      wait = true;
      continue;
    }
    if (m_perf.IsEnabled(kEvFailed))
      perf::LogPerfEventList(kEvFailed, {CPerfEventArg(id(m_socket)), CPerfEventArg(error), CPerfEventArg(kReadSignature)});
    platform::throw_call_failed(kReadSignature, operation, error);
  }
  return static_cast<streamsize_t>(size);
}

CSocketIP::streamsize_t CSocketIP::Write(const byte_t* buffer, std::size_t size) {
  return WriteWithin(buffer, size, m_timeout, __PRETTY_FUNCTION__);
}

// Sends the whole buffer or throws; a size of 0 returns 0 without a system call. The time-out
// bounds each wait, as in ReadWithin, but running out of time is a plain runtime_exc_t here and
// not a socket_timeout_exc_t, so a handler for the latter does not see it.
CSocketIP::streamsize_t CSocketIP::WriteWithin(const byte_t* buffer, std::size_t size, std::uint64_t timeout,
                                               const char* operation) {
  if (!m_connected) throw exc::runtime_exc_t("Trying to send over not connected socket.");
  auto& stats = util::get_io_stats();
  std::size_t done = 0;
  bool wait = false;
  while (done < size) {
    if (wait && !WaitReady(true, timeout, "Select error in  CSocketIP::Write."))
      throw exc::runtime_exc_t("Timed out in socket send operation.");
    wait = false;
    const std::size_t wanted = std::min(size - done, kMaxCall);
    stats.BeginNetSend();
    if (m_perf.IsEnabled(kEvPreSend))
      perf::LogPerfEventList(kEvPreSend, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::uint64_t>(wanted)),
                                          CPerfEventArg(std::int32_t{0})});
    // Not blocking: a peer that stops reading is bounded by the next wait's time-out.
    const std::int64_t result = sock::send(m_socket, buffer + done, wanted, true);
    const int error = result < 0 ? sock::last_error() : 0;
    if (m_perf.IsEnabled(kEvPostSend))
      perf::LogPerfEventList(kEvPostSend, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::uint64_t>(result)),
                                           CPerfEventArg(error)});
    stats.EndNetSend(result < 0 ? 0 : result);
    if (result > 0) {
      done += static_cast<std::size_t>(result);
      continue;
    }
    // A send that took nothing is handled like one that would block: waiting for room keeps the
    // loop from spinning.
    if (result == 0 || IsWouldBlock(error)) {
      wait = true;
      continue;
    }
    platform::throw_call_failed(kWriteSignature, operation, error);
  }
  return static_cast<streamsize_t>(size);
}

// Makes one receive and does not wait. True means that count holds at least one byte, false that
// nothing has arrived yet, with count untouched. The size must not be 0: a receive of no bytes can
// return 0, which is taken here as the end of the stream.
bool CSocketIP::NonBlockingRead(byte_t* buffer, std::size_t size, streamsize_t& count) {
  const std::size_t wanted = std::min(size, kMaxCall);
  auto& stats = util::get_io_stats();
  stats.BeginNetReceive();
  if (m_perf.IsEnabled(kEvPreRecv))
    perf::LogPerfEventList(kEvPreRecv, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::uint64_t>(wanted)),
                                        CPerfEventArg(std::int32_t{0})});
  const std::int64_t result = sock::recv(m_socket, buffer, wanted, true);
  const int error = result < 0 ? sock::last_error() : 0;
  if (m_perf.IsEnabled(kEvPostRecv))
    perf::LogPerfEventList(kEvPostRecv, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::int32_t>(result)),
                                         CPerfEventArg(error)});
  stats.EndNetReceive(result < 0 ? 0 : result);
  if (result > 0) {
    count = result;
    return true;
  }
  if (result == 0 || sock::is_connection_aborted(error) || sock::is_shut_down(error)) throw CCloseTCPConnection();
  if (IsWouldBlock(error)) return false;
  if (m_perf.IsEnabled(kEvFailed))
    perf::LogPerfEventList(kEvFailed,
                           {CPerfEventArg(id(m_socket)), CPerfEventArg(error), CPerfEventArg(kNonBlockingReadSignature)});
  platform::throw_call_failed(kNonBlockingReadSignature, __PRETTY_FUNCTION__, error);
}

// Makes one send, which may take less than size; the caller keeps the rest and offers it again.
// Here a result of 0 is a success with count 0, so true alone does not promise progress. False
// means that the send would block, and count is then untouched.
bool CSocketIP::NonBlockingWrite(const byte_t* buffer, std::size_t size, streamsize_t& count) {
  const std::size_t wanted = std::min(size, kMaxCall);
  auto& stats = util::get_io_stats();
  stats.BeginNetSend();
  if (m_perf.IsEnabled(kEvPreSend))
    perf::LogPerfEventList(kEvPreSend, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::uint64_t>(wanted)),
                                        CPerfEventArg(std::int32_t{0})});
  const std::int64_t result = sock::send(m_socket, buffer, wanted, true);
  const int error = result < 0 ? sock::last_error() : 0;
  if (m_perf.IsEnabled(kEvPostSend))
    perf::LogPerfEventList(kEvPostSend, {CPerfEventArg(id(m_socket)), CPerfEventArg(static_cast<std::uint64_t>(result)),
                                         CPerfEventArg(error)});
  stats.EndNetSend(result < 0 ? 0 : result);
  if (result >= 0) {
    count = result;
    return true;
  }
  if (IsWouldBlock(error)) return false;
  if (m_perf.IsEnabled(kEvFailed))
    perf::LogPerfEventList(kEvFailed,
                           {CPerfEventArg(id(m_socket)), CPerfEventArg(error), CPerfEventArg(kNonBlockingWriteSignature)});
  platform::throw_call_failed(kNonBlockingWriteSignature, __PRETTY_FUNCTION__, error);
}

void CSocketIP::Send(const byte_t* buffer, std::size_t size, std::uint64_t timeoutSeconds) {
  // The crypter reads the stored time-out; the plain path leaves it alone,
  // so that a receiving thread's time-out is not this one's.
  if (m_crypter) SetTimeout(timeoutSeconds);
  const streamsize_t written =
      m_crypter ? m_crypter->Write(buffer, size) : WriteWithin(buffer, size, timeoutSeconds, __PRETTY_FUNCTION__);
  // WriteWithin returns the full size or throws, so this test is there for the count that the
  // crypter gives back.
  if (written != static_cast<streamsize_t>(size)) throw exc::runtime_exc_t("CSosketIP::Send has failed.");
}

void CSocketIP::Recv(byte_t* buffer, std::size_t size) {
  const streamsize_t read = m_crypter ? m_crypter->Read(buffer, size) : Read(buffer, size);
  if (read != static_cast<streamsize_t>(size)) throw exc::runtime_exc_t("CSosketIP::Recv has failed.");
}

// The time-out is stored only for the crypter, whose Read takes none, and it then remains for
// later calls. The plain path hands it straight to ReadWithin, so the stored one stays as it was.
void CSocketIP::Recv(byte_t* buffer, std::size_t size, std::uint64_t timeoutSeconds) {
  if (m_crypter) {
    SetTimeout(timeoutSeconds);
    Recv(buffer, size);
    return;
  }
  if (ReadWithin(buffer, size, timeoutSeconds, __PRETTY_FUNCTION__) != static_cast<streamsize_t>(size))
    throw exc::runtime_exc_t("CSosketIP::Recv has failed.");
}

bool CSocketIP::NonBlockingRecv(byte_t* buffer, std::size_t size, streamsize_t& count) {
  return m_crypter ? m_crypter->NonBlockingRead(buffer, size, count) : NonBlockingRead(buffer, size, count);
}

// Does not encrypt, unlike NonBlockingRecv, which decrypts through the crypter. One message may
// need several partial sends, so the caller encrypts it once with PrepareSendBuffer and passes
// that buffer here piece by piece.
bool CSocketIP::NonBlockingSend(const byte_t* buffer, std::size_t size, streamsize_t& count) {
  return NonBlockingWrite(buffer, size, count);
}

std::shared_ptr<std::vector<CSocketIP::byte_t>> CSocketIP::PrepareSendBuffer(const byte_t* buffer, std::size_t size) {
  if (m_crypter) return m_crypter->Encrypt(buffer, size);
  // Copied even without encryption, so that both cases give the caller a buffer that stays alive
  // while partial sends go on.
  return std::make_shared<std::vector<byte_t>>(buffer, buffer + size);
}

int CSocketIP::SendTo(const byte_t* buffer, std::size_t size, const sockaddr_in& address) {
  // A time-out of 0 waits without limit, so this cannot return false and the result needs no test.
  WaitReady(true, 0, "Select error in SendTo().");
  const auto result = ::sendto(m_socket, reinterpret_cast<const char*>(buffer), static_cast<int>(std::min(size, kMaxCall)),
                               sock::kNoSignal, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (result < 0) throw_with_errno("Connection aborted in SendTo().", sock::last_error());
  return static_cast<int>(result);
}

int CSocketIP::RecvFrom(byte_t* buffer, std::size_t size, sockaddr_in& address) {
  WaitReady(false, 0, "Select error.");
  // Passed both ways: it must hold the room for the address on entry, and the system writes back
  // the size it used.
  socklen_t length = sizeof(address);
  const auto result = ::recvfrom(m_socket, reinterpret_cast<char*>(buffer), static_cast<int>(std::min(size, kMaxCall)), 0,
                                 reinterpret_cast<sockaddr*>(&address), &length);
  if (result < 0) throw_with_errno("Connection aborted.", sock::last_error());
  // A result of 0 is reported as a closed connection, and that includes an empty datagram.
  if (result == 0) throw CCloseTCPConnection();
  return static_cast<int>(result);
}

void CSocketIP::TestRecvFrom() { throw exc::runtime_exc_t("CSocketIP::TestRecvFrom() is not implemented on linux."); }

// Works once per object: a further call throws and keeps the first crypter. m_keySet is stored
// last, so if building the crypter throws, the socket stays unencrypted and a later call may try
// again.
void CSocketIP::EnableEncryption(const std::shared_ptr<crypto::CKeySet>& keySet) {
  try {
    if (!keySet) throw exc::runtime_exc_t("Cannot enable encryption: keyset is not specified.");
    if (m_keySet)
      throw exc::runtime_exc_t("Connection is already encrypted. Current connection keyset: '%1'.",
                               m_keySet->ToString());
    // The crypter gets a plain pointer to this socket as its device. A shared pointer would close
    // a cycle in which neither object was released.
    m_crypter = std::make_shared<alglib::crypter::CTrafficCrypterImpl>(static_cast<io::INonBlockingIoDev*>(this), keySet);
    m_keySet = keySet;
  } catch (const std::exception& e) {
    // The keyset may be the null just refused, so it is tested again before its text is asked for.
    exc::rethrow_with_trace("CSocketIP: failed to enable encryption. Connection keyset: '%1'.",
                            keySet ? keySet->ToString() : std::string("<null>"), e);
  }
}

int CSocketIP::GetLastSocketError() { return sock::last_error(); }

// The pointer form of dynamic_cast gives null for another exception type, which then answers
// false. For a failure from ConnectToHost, the answer depends on the code it kept from its last
// failed address.
bool IsConnectRefusedOrTimedOut(const std::exception& e) {
  const auto* failure = dynamic_cast<const exc::runtime_exc_t*>(&e);
  return failure != nullptr && sock::is_refused_or_timed_out(failure->get_code());
}

bool CSocketIP::IsWouldBlock(int error) { return sock::is_would_block(error); }

}  // namespace api
