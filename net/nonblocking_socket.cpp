// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/nonblocking_socket.h"

#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/workload_stats.h"
#include "net/net_exceptions.h"
#include "net/socket_api.h"

namespace net {
namespace {

using perf::CPerfEventArg;

// Moves bytes over one non-blocking socket and turns its failures into exceptions. Send and Recv
// return a count, or -1 when the call would block; the caller then uses the matching wait call and
// tries again. Both enclose the transfer in I/O statistics and, where enabled, performance events.
// Shutdown ends the traffic and wakes waiters but keeps the handle, which Close releases, at the
// latest from the destructor.
constexpr std::uint32_t kEvPreRecv = 5377;
constexpr std::uint32_t kEvPostRecv = 5378;
constexpr std::uint32_t kEvPreSend = 5379;
constexpr std::uint32_t kEvPostSend = 5380;
constexpr std::uint32_t kEvPreClose = 5383;
constexpr std::uint32_t kEvPostClose = 5384;
constexpr std::uint32_t kEvFailed = 5385;

const char kNotInitialized[] = "Nonblocking socket is not initialized.";

}  // namespace

nonblocking_socket_t::nonblocking_socket_t(empty_t) {}

nonblocking_socket_t::~nonblocking_socket_t() { Close(); }

void nonblocking_socket_t::Close() {
  if (m_socket == sock::kNoSocket) return;
  // Kept because the post-close event still needs the id after m_socket is cleared.
  const std::int32_t socket = sock::id_of(m_socket);
  // Close runs in the destructor, where an escaping exception would end the process, so a failure
  // to log is dropped and the socket is still closed.
  try {
    if (m_perf.IsEnabled(kEvPreClose)) perf::LogPerfEventList(kEvPreClose, {CPerfEventArg(socket)});
  } catch (...) {
  }
  sock::close(m_socket);
  // Makes a repeated Close a no-op; otherwise the destructor could close a handle number the
  // system has since given to another socket.
  m_socket = sock::kNoSocket;
  ReleaseEvents();
  try {
    if (m_perf.IsEnabled(kEvPostClose)) perf::LogPerfEventList(kEvPostClose, {CPerfEventArg(socket)});
  } catch (...) {
  }
}

sock::handle_t nonblocking_socket_t::GetSocket() const {
  // The option setters fetch the handle through here, so an empty or closed object fails with a
  // clear text before any system call.
  if (m_socket == sock::kNoSocket) throw exc::runtime_exc_t(kNotInitialized);
  return m_socket;
}

void nonblocking_socket_t::SetNonBlocking() {
  if (sock::set_non_blocking(GetSocket()) != 0)
    throw tcp::tcp_exc_t("Failed to switch the socket to non-blocking mode. Remote peer: [%1].", m_description,
                         sock::last_error());
}

void nonblocking_socket_t::SetNoDelay() {
  const int on = 1;
  // Turns off the delay that gathers small writes into larger segments.
  if (::setsockopt(GetSocket(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
    throw tcp::tcp_exc_t("setsockopt failed to set TCP_NODELAY", sock::last_error());
}

int nonblocking_socket_t::Send(const void* data, int length) {
  auto& stats = util::get_io_stats();
  stats.BeginNetSend();
  if (m_perf.IsEnabled(kEvPreSend))
    perf::LogPerfEventList(kEvPreSend, {CPerfEventArg(sock::id_of(m_socket)),
                                        CPerfEventArg(static_cast<std::uint64_t>(length)),
                                        CPerfEventArg(static_cast<std::int32_t>(sock::last_error()))});
  // Checked after BeginNetSend, so the statistics have to be ended before the throw.
  if (m_socket == sock::kNoSocket) {
    stats.EndNetSend(0);
    throw exc::runtime_exc_t(kNotInitialized);
  }
  // A negative length becomes 0; cast directly to an unsigned size, -1 would turn into the largest
  // possible one.
  const std::int64_t result = sock::send(m_socket, data, static_cast<std::size_t>(length < 0 ? 0 : length), false);
  // Read straight after the call, since the event logging and statistics below may make calls that
  // overwrite the thread's last error.
  const int error = sock::last_error();
  if (m_perf.IsEnabled(kEvPostSend))
    perf::LogPerfEventList(kEvPostSend,
                           {CPerfEventArg(sock::id_of(m_socket)), CPerfEventArg(static_cast<std::uint64_t>(result)),
                            CPerfEventArg(static_cast<std::int32_t>(error))});
  // A failed send counts as zero bytes, not as -1.
  stats.EndNetSend(result < 0 ? 0 : result);
  // May be less than asked: if 400 of 1000 bytes are taken, 400 is returned and the caller has to
  // send the other 600.
  if (result >= 0) return static_cast<int>(result);
  if (sock::is_would_block(error)) return -1;
  if (m_perf.IsEnabled(kEvFailed))
    perf::LogPerfEventList(kEvFailed, {CPerfEventArg(sock::id_of(m_socket)), CPerfEventArg(static_cast<std::int32_t>(error)),
                                       CPerfEventArg("Failed to send data on a socket.")});
  throw tcp::tcp_exc_t("Failed to send data on a socket. Number of bytes to send: [%1]. Remote peer: [%2].",
                       util::to_str(length), m_description, error);
}

int nonblocking_socket_t::Recv(void* buffer, int size) {
  auto& stats = util::get_io_stats();
  stats.BeginNetReceive();
  if (m_perf.IsEnabled(kEvPreRecv))
    perf::LogPerfEventList(kEvPreRecv, {CPerfEventArg(sock::id_of(m_socket)),
                                        CPerfEventArg(static_cast<std::uint64_t>(size)),
                                        CPerfEventArg(static_cast<std::int32_t>(sock::last_error()))});
  if (m_socket == sock::kNoSocket) {
    stats.EndNetReceive(0);
    throw exc::runtime_exc_t(kNotInitialized);
  }
  const std::int64_t result = sock::recv(m_socket, buffer, static_cast<std::size_t>(size < 0 ? 0 : size), false);
  // Saved before logging for the same reason as in Send; the three checks below depend on it.
  const int error = sock::last_error();
  if (m_perf.IsEnabled(kEvPostRecv))
    perf::LogPerfEventList(kEvPostRecv,
                           {CPerfEventArg(sock::id_of(m_socket)), CPerfEventArg(static_cast<std::int32_t>(result)),
                            CPerfEventArg(static_cast<std::int32_t>(error))});
  stats.EndNetReceive(result < 0 ? 0 : result);
  // A 0 is passed on as the end of the stream, so it only has that meaning when size was above 0.
  if (result >= 0) return static_cast<int>(result);
  if (sock::is_would_block(error)) return -1;
  // After our own Shutdown reads see the end of the stream in both builds.
  if (sock::is_shut_down(error)) return 0;
  if (m_perf.IsEnabled(kEvFailed))
    perf::LogPerfEventList(kEvFailed, {CPerfEventArg(sock::id_of(m_socket)), CPerfEventArg(static_cast<std::int32_t>(error)),
                                       CPerfEventArg("Failed to receive data from the socket.")});
  throw tcp::tcp_exc_t("Failed to receive data from the socket. Requested number of bytes: [%1]. Remote peer: [%2]",
                       util::to_str(size), m_description, error);
}

void nonblocking_socket_t::Wait4Ready2Send(int timeoutMs, const std::string& protocol) {
  bool ready = false;
  try {
    // The first argument picks the direction: true waits for room to send, false for data to read.
    ready = WaitReady(true, timeoutMs, "Wait4Ready2Send");
  } catch (const std::exception& e) {
    // Only a failure of the wait itself comes here and gains the protocol and socket description.
    exc::rethrow_with_msg("Waiting cycle for the FD_WRITE event has failed. Top level protocol: [%1]. Socket: [%2].",
                          protocol, m_description, e);
  }
  // Running out of time is a false result, not an exception, and is thrown outside the try block
  // so that it keeps its own class and text without the "has failed" message of the waiting cycle.
  if (!ready)
    throw net_timeout_exc_t(util::str_format_numbered(
        "% connection timeout. Send operation has failed. Top level protocol: [%1]. Socket: [%2].", protocol,
        m_description));
}

void nonblocking_socket_t::Wait4AnyDataRecv(int timeoutMs, const std::string& protocol) {
  bool ready = false;
  try {
    ready = WaitReady(false, timeoutMs, "Wait4AnyDataRecv");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Waiting cycle for the FD_READ event has failed. Top level protocol: [%1]. Socket: [%2].",
                          protocol, m_description, e);
  }
  // As for sending: false means the time ran out, and callers can tell it from a socket failure by
  // class.
  if (!ready)
    throw net_timeout_exc_t(util::str_format_numbered(
        "% connection timeout. Receive operation has failed. Top level protocol: [%1]. Socket: [%2].", protocol,
        m_description));
}

void nonblocking_socket_t::Shutdown() {
  if (m_socket == sock::kNoSocket) return;
  // Shut down first: a reader that meets the woken event then fails its
  // receive at once instead of waiting again.
  sock::shutdown_both(m_socket);
  // m_socket stays set, so Close still has to release the handle afterwards.
  WakeWaiters();
}

}  // namespace net
