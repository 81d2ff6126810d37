// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/nonblocking_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/workload_stats.h"
#include "net/net_exceptions.h"

namespace net {
namespace {

using perf::CPerfEventArg;

constexpr std::uint32_t kEvPreRecv = 5377;
constexpr std::uint32_t kEvPostRecv = 5378;
constexpr std::uint32_t kEvPreSend = 5379;
constexpr std::uint32_t kEvPostSend = 5380;
constexpr std::uint32_t kEvPreClose = 5383;
constexpr std::uint32_t kEvPostClose = 5384;
constexpr std::uint32_t kEvFailed = 5385;

const char kNotInitialized[] = "Nonblocking socket is not initialized.";

}  // namespace

nonblocking_socket_t::nonblocking_socket_t() {
  m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (m_socket < 0) throw tcp::tcp_exc_t("Failed to create SOCKET object.", errno);
}

nonblocking_socket_t::nonblocking_socket_t(empty_t) {}

nonblocking_socket_t::~nonblocking_socket_t() {
  if (m_socket == -1) return;
  const int socket = m_socket;
  try {
    if (m_perf.IsEnabled(kEvPreClose)) perf::LogPerfEventList(kEvPreClose, {CPerfEventArg(socket)});
  } catch (...) {
  }
  ::close(socket);
  m_socket = -1;
  try {
    if (m_perf.IsEnabled(kEvPostClose)) perf::LogPerfEventList(kEvPostClose, {CPerfEventArg(socket)});
  } catch (...) {
  }
}

int nonblocking_socket_t::GetSocket() const {
  if (m_socket == -1) throw exc::runtime_exc_t(kNotInitialized);
  return m_socket;
}

void nonblocking_socket_t::SetNonBlocking() {
  const int socket = GetSocket();
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0)
    throw tcp::tcp_exc_t("Failed to switch the socket to non-blocking mode. Remote peer: [%1].", m_description,
                         errno);
}

void nonblocking_socket_t::SetNoDelay() {
  const int on = 1;
  if (::setsockopt(GetSocket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
    throw tcp::tcp_exc_t("setsockopt failed to set TCP_NODELAY", errno);
}

int nonblocking_socket_t::Send(const void* data, int length) {
  auto& stats = util::get_io_stats();
  stats.BeginNetSend();
  if (m_perf.IsEnabled(kEvPreSend))
    perf::LogPerfEventList(kEvPreSend, {CPerfEventArg(m_socket), CPerfEventArg(static_cast<std::uint64_t>(length)),
                                        CPerfEventArg(static_cast<std::int32_t>(errno))});
  if (m_socket == -1) {
    stats.EndNetSend(0);
    throw exc::runtime_exc_t(kNotInitialized);
  }
  const ssize_t result = ::send(m_socket, data, static_cast<std::size_t>(length < 0 ? 0 : length), MSG_NOSIGNAL);
  const int error = errno;
  if (m_perf.IsEnabled(kEvPostSend))
    perf::LogPerfEventList(kEvPostSend,
                           {CPerfEventArg(m_socket), CPerfEventArg(static_cast<std::uint64_t>(result)),
                            CPerfEventArg(static_cast<std::int32_t>(error))});
  stats.EndNetSend(result < 0 ? 0 : result);
  if (result >= 0) return static_cast<int>(result);
  if (error == EAGAIN || error == EWOULDBLOCK) return -1;
  if (m_perf.IsEnabled(kEvFailed))
    perf::LogPerfEventList(kEvFailed, {CPerfEventArg(m_socket), CPerfEventArg(static_cast<std::int32_t>(error)),
                                       CPerfEventArg("Failed to send data on a socket.")});
  throw tcp::tcp_exc_t("Failed to send data on a socket. Number of bytes to send: [%1]. Remote peer: [%2].",
                       util::to_str(length), m_description, error);
}

int nonblocking_socket_t::Recv(void* buffer, int size) {
  auto& stats = util::get_io_stats();
  stats.BeginNetReceive();
  if (m_perf.IsEnabled(kEvPreRecv))
    perf::LogPerfEventList(kEvPreRecv, {CPerfEventArg(m_socket), CPerfEventArg(static_cast<std::uint64_t>(size)),
                                        CPerfEventArg(static_cast<std::int32_t>(errno))});
  if (m_socket == -1) {
    stats.EndNetReceive(0);
    throw exc::runtime_exc_t(kNotInitialized);
  }
  const ssize_t result = ::recv(m_socket, buffer, static_cast<std::size_t>(size < 0 ? 0 : size), 0);
  const int error = errno;
  if (m_perf.IsEnabled(kEvPostRecv))
    perf::LogPerfEventList(kEvPostRecv,
                           {CPerfEventArg(m_socket), CPerfEventArg(static_cast<std::int32_t>(result)),
                            CPerfEventArg(static_cast<std::int32_t>(error))});
  stats.EndNetReceive(result < 0 ? 0 : result);
  if (result >= 0) return static_cast<int>(result);
  if (error == EAGAIN || error == EWOULDBLOCK) return -1;
  if (m_perf.IsEnabled(kEvFailed))
    perf::LogPerfEventList(kEvFailed, {CPerfEventArg(m_socket), CPerfEventArg(static_cast<std::int32_t>(error)),
                                       CPerfEventArg("Failed to receive data from the socket.")});
  throw tcp::tcp_exc_t("Failed to receive data from the socket. Requested number of bytes: [%1]. Remote peer: [%2]",
                       util::to_str(size), m_description, error);
}

bool nonblocking_socket_t::Poll(short events, int timeoutMs, const char* operation) const {
  pollfd entry{};
  entry.fd = GetSocket();
  entry.events = events;
  const int result = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (result < 0)
    throw exc::runtime_exc_t(std::string("nonblocking_socket_t::") + operation + " failed: %1", util::to_str(errno));
  // An error or a hang-up ends either wait: the next call reports it.
  return result > 0;
}

void nonblocking_socket_t::Wait4Ready2Send(int timeoutMs, const std::string& protocol) {
  bool ready = false;
  try {
    ready = Poll(POLLOUT, timeoutMs, "Wait4Ready2Send");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Waiting cycle for the FD_WRITE event has failed. Top level protocol: [%1]. Socket: [%2].",
                          protocol, m_description, e);
  }
  if (!ready)
    throw net_timeout_exc_t(util::str_format_numbered(
        "% connection timeout. Send operation has failed. Top level protocol: [%1]. Socket: [%2].", protocol,
        m_description));
}

void nonblocking_socket_t::Wait4AnyDataRecv(int timeoutMs, const std::string& protocol) {
  bool ready = false;
  try {
    ready = Poll(POLLIN, timeoutMs, "Wait4AnyDataRecv");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Waiting cycle for the FD_READ event has failed. Top level protocol: [%1]. Socket: [%2].",
                          protocol, m_description, e);
  }
  if (!ready)
    throw net_timeout_exc_t(util::str_format_numbered(
        "% connection timeout. Receive operation has failed. Top level protocol: [%1]. Socket: [%2].", protocol,
        m_description));
}

void nonblocking_socket_t::Shutdown() {
  if (m_socket != -1) ::shutdown(m_socket, SHUT_RDWR);
}

}  // namespace net
