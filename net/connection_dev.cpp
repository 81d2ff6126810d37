// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/connection_dev.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "net/network_connection.h"
#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "net/traffic_crypter.h"

namespace net {

// Turns socket calls that may move only part of the data into reads and writes of exact counts.
// Reads loop, adding up what arrives and waiting when there is none; connection_dev_t writes the
// same way, while socket_dev_t leaves the whole write to Send. An atomic flag is shared with the
// closing thread: Close sets it before the shutdown, so an interrupted call can tell a local close
// from a failure. In connection_dev_t, BeginExchange and EndExchange bracket calls that share one
// deadline.
connection_dev_t::connection_dev_t(std::shared_ptr<network_connection_t> connection, int waitTimeoutMs)
    : m_connection(std::move(connection)), m_waitTimeoutMs(waitTimeoutMs) {}

void connection_dev_t::ThrowIfClosed() const {
  if (m_closed) throw exc::runtime_exc_t("The connection to the host [%1] is closed.", m_connection->GetHostName());
}

std::uint64_t connection_dev_t::Read(void* buffer, std::uint64_t size) {
  ThrowIfClosed();
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  try {
    while (done < size) {
      // Checked on each round, so a peer that trickles bytes and keeps the waits short still runs
      // into the exchange's deadline.
      m_deadline.ThrowIfPassed();
      const int result =
          m_connection->Read(bytes + done, static_cast<int>(std::min<std::uint64_t>(size - done, INT_MAX)));
      if (result > 0) {
        done += static_cast<std::uint64_t>(result);
      } else if (result == 0 || m_closed) {
        // Zero is the peer's orderly end; after a local close a negative result ends the read as
        // well. Either way the caller gets a short count.
        break;
      } else {
        wait_recv(*m_connection, m_waitTimeoutMs, m_deadline);
      }
    }
  } catch (const std::exception&) {
    // Closing from another thread may fail the call it interrupts.
    if (!m_closed) throw;
  }
  return done;
}

std::uint64_t connection_dev_t::Write(const void* buffer, std::uint64_t size) {
  ThrowIfClosed();
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    m_deadline.ThrowIfPassed();
    const int result =
        m_connection->Write(bytes + done, static_cast<int>(std::min<std::uint64_t>(size - done, INT_MAX)));
    if (result > 0) {
      done += static_cast<std::uint64_t>(result);
    } else {
      // Unlike Read, a write cut off by Close throws instead of returning a partial count.
      ThrowIfClosed();
      wait_send(*m_connection, m_waitTimeoutMs, m_deadline);
    }
  }
  return done;
}

void connection_dev_t::Close() {
  // exchange returns the old value, so only the first Close shuts the connection down.
  if (!m_closed.exchange(true)) m_connection->Shutdown();
}

void connection_dev_t::BeginExchange(const std::string& text) {
  // The text is a pattern whose %1 receives the whole budget in milliseconds. The cast comes
  // before the multiplication so that the product is computed in 64 bits.
  m_deadline = exchange_deadline_t::ForWaits(
      m_waitTimeoutMs, util::str_format(text, static_cast<std::int64_t>(m_waitTimeoutMs) *
                                                  exchange_deadline_t::kReceiveTimeoutsPerExchange));
}

void connection_dev_t::EndExchange() { m_deadline = {}; }

}  // namespace net

namespace api {
namespace {

constexpr std::chrono::milliseconds kCloseCheckSlice{100};

}  // namespace

socket_dev_t::socket_dev_t(std::shared_ptr<CSocketIP> socket) : m_socket(std::move(socket)) {}

void socket_dev_t::ThrowIfClosed() const {
  if (m_closed) throw exc::runtime_exc_t("The connection to [%1] is closed.", m_socket->GetPeerName());
}

void socket_dev_t::WaitReadable() const {
  const std::uint64_t seconds = m_socket->GetTimeout();
  const auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(seconds * 1000, INT_MAX));
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // In slices: a wait under way in Winsock's select does not wake when
    // Close shuts the socket down from another thread.
    auto slice = kCloseCheckSlice;
    // A time-out of 0 seconds means no limit; the loop then ends only on data, a close or an
    // error.
    if (seconds != 0) {
      const auto left =
          limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (left.count() <= 0) throw exc::socket_timeout_exc_t(seconds);
      // With a 1 second time-out and 950 ms gone, the last slice is 50 ms instead of 100.
      slice = std::min(slice, left);
    }
    const int result = net::sock::wait_ready(m_socket->GetSocket(), false, static_cast<int>(slice.count()));
    // A close counts as a return, not an error: Read goes round once more and then sees m_closed
    // itself.
    if (result > 0 || m_closed) return;
    if (result == 0) continue;
    const int error = net::sock::last_error();
    // An interrupted wait is repeated; the time left is measured from the original start, so
    // interruptions don't extend the limit.
    if (error != EINTR)
      throw exc::runtime_exc_t("Waiting for data from [%1] has failed. Errno error: [%2].", m_socket->GetPeerName(),
                               util::to_str(error));
  }
}

std::uint64_t socket_dev_t::Read(void* buffer, std::uint64_t size) {
  ThrowIfClosed();
  auto* bytes = static_cast<io::byte_t*>(buffer);
  std::uint64_t done = 0;
  try {
    while (done < size) {
      io::streamsize_t count = 0;
      const bool all = m_socket->NonBlockingRecv(bytes + done, size - done, count);
      // Capped at the room left, so done cannot pass size.
      if (count > 0) done += static_cast<std::uint64_t>(std::min<io::streamsize_t>(count, size - done));
      if (done >= size || m_closed) break;
      // Receiving is tried before waiting, so data already at hand costs no wait.
      if (!all || count == 0) WaitReadable();
    }
  } catch (const CCloseTCPConnection&) {
    // The peer's end arrives as this exception. Without a partial frame it is an orderly end, and
    // the bytes read so far are returned.
    const auto* crypter = m_socket->GetTrafficCrypter();
    if (crypter != nullptr && crypter->HasPartialFrame() && !m_closed)
      throw exc::runtime_exc_t("The peer [%1] ended the encrypted stream inside a frame.", m_socket->GetPeerName());
  } catch (const std::exception&) {
    if (!m_closed) throw;
  }
  return done;
}

std::uint64_t socket_dev_t::Write(const void* buffer, std::uint64_t size) {
  ThrowIfClosed();
  m_socket->Send(static_cast<const io::byte_t*>(buffer), size, m_socket->GetTimeout());
  // Relies on Send either taking all the bytes or throwing.
  return size;
}

void socket_dev_t::Close() {
  if (!m_closed.exchange(true)) m_socket->Shutdown();
}

}  // namespace api
