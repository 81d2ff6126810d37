// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/nonblocking_socket.h"
#include "net/socket_api.h"

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/perf/perf_event.h"
#include "net/net_exceptions.h"

namespace net {
namespace {

using perf::CPerfEventArg;

// Drives a Winsock socket through two event objects, one per direction. A prepare call subscribes
// the socket to its direction's network events or, if that subscription is already in force, only
// resets the event; the wait then blocks on that same event. Winsock keeps a single event
// selection per socket, so m_subscribed records which direction holds it. The order for a caller
// is prepare, transfer, then wait if the transfer would block.
constexpr std::uint32_t kEvSubscribed = 5393;

}  // namespace

nonblocking_socket_t::nonblocking_socket_t() {
  m_socket = sock::open(SOCK_STREAM, IPPROTO_TCP);
  if (m_socket == sock::kNoSocket) throw tcp::tcp_exc_t("Failed to create SOCKET object.", sock::last_error());
  m_sendEvent = ::WSACreateEvent();
  m_recvEvent = ::WSACreateEvent();
  if (m_sendEvent == WSA_INVALID_EVENT || m_recvEvent == WSA_INVALID_EVENT) {
    // The error is read before Close, whose own system calls may replace it. Close is needed
    // because no destructor runs for an object whose constructor throws.
    const int error = sock::last_error();
    Close();
    throw tcp::tcp_exc_t("Failed to create SOCKET object.", error);
  }
}

void nonblocking_socket_t::ReleaseEvents() {
  for (void** event : {&m_sendEvent, &m_recvEvent}) {
    if (*event != nullptr && *event != WSA_INVALID_EVENT) ::WSACloseEvent(*event);
    *event = nullptr;
  }
  // A wait tests this before it touches an event, so it throws instead of waiting on a null
  // handle.
  m_subscribed = subscription_t::none;
}

void nonblocking_socket_t::RenewAfterFailedConnect() {
  // The new socket is opened before the old one is closed, so a refusal throws with the object
  // unchanged.
  const sock::handle_t fresh = sock::open(SOCK_STREAM, IPPROTO_TCP);
  if (fresh == sock::kNoSocket) throw tcp::tcp_exc_t("Failed to create SOCKET object.", sock::last_error());
  if (m_socket != sock::kNoSocket) sock::close(m_socket);
  m_socket = fresh;
  // The event selection went with the closed socket. If this still named a direction, the next
  // prepare call would only reset its event and the new socket would never signal it.
  m_subscribed = subscription_t::none;
}

void nonblocking_socket_t::WakeWaiters() {
  for (void* event : {m_sendEvent, m_recvEvent}) {
    if (event != nullptr && event != WSA_INVALID_EVENT) ::WSASetEvent(event);
  }
}

void nonblocking_socket_t::Subscribe(subscription_t subscription, const std::string& protocol) {
  const bool write = subscription == subscription_t::write;
  void* event = write ? m_sendEvent : m_recvEvent;
  const long mask = (write ? FD_WRITE : FD_READ) | FD_CLOSE;
  try {
    const sock::handle_t socket = GetSocket();
    ::WSAResetEvent(event);
    if (m_perf.IsEnabled(kEvSubscribed))
      perf::LogPerfEventList(kEvSubscribed, {CPerfEventArg(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event))),
                                             CPerfEventArg(static_cast<std::int32_t>(mask))});
    // Puts the socket in non-blocking mode and replaces the other direction's subscription.
    if (::WSAEventSelect(socket, event, mask) != 0) {
      // After a failed selection the next prepare call has to select anew instead of taking the
      // short path.
      m_subscribed = subscription_t::none;
      throw tcp::tcp_exc_t(sock::last_error());
    }
    m_subscribed = subscription;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(write ? "Failed to subscribe for the FD_WRITE and FD_CLOSE network events. Top level "
                                  "protocol: [%1]. Socket: [%2]."
                                : "Failed to subscribe for the FD_READ and FD_CLOSE network events. Top level "
                                  "protocol: [%1]. Socket: [%2].",
                          protocol, m_description, e);
  }
}

void nonblocking_socket_t::PrepareSend(const std::string& protocol) {
  // Winsock records FD_WRITE anew once a send has failed with WSAEWOULDBLOCK and room returns, so
  // clearing the old signal before the send does not lose the one a later wait needs.
  if (m_subscribed == subscription_t::write) {
    ::WSAResetEvent(m_sendEvent);
    return;
  }
  Subscribe(subscription_t::write, protocol);
}

// A read subscription in force only has its event reset: selecting the
// events again costs a system call each read. The reset comes before the
// receive it prepares, and that receive re-enables FD_READ, so data that
// arrives after it still signals the event.
void nonblocking_socket_t::PrepareRecv(const std::string& protocol) {
  if (m_subscribed == subscription_t::read) {
    ::WSAResetEvent(m_recvEvent);
    return;
  }
  Subscribe(subscription_t::read, protocol);
}

bool nonblocking_socket_t::WaitReady(bool write, int timeoutMs, const char* operation) const {
  GetSocket();
  // Selecting one direction cancels the other: after PrepareSend and then PrepareRecv, a wait to
  // send throws here rather than sleeping on an event that the network no longer sets.
  if (m_subscribed != (write ? subscription_t::write : subscription_t::read))
    throw exc::runtime_exc_t(write ? "Socket was not subscribed for the FD_WRITE event prior to the send() function call."
                                   : "Socket was not subscribed for the FD_READ event prior to the recv() function call.");
  // WSACreateEvent makes manual-reset events, so a successful wait leaves the event set until the
  // next prepare call clears it.
  const DWORD result = ::WaitForSingleObject(write ? m_sendEvent : m_recvEvent,
                                             timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (result == WAIT_OBJECT_0) return true;
  if (result == WAIT_TIMEOUT) return false;
  const auto error = static_cast<std::int32_t>(::GetLastError());
  throw exc::win_sys_exc_t(std::string("nonblocking_socket_t::") + operation + " failed: %1", util::to_str(error),
                           error);
}

}  // namespace net
