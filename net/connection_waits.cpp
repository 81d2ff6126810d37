// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/connection_waits.h"

#include <algorithm>

#include "core/synch/stop_evt_collection.h"
#include "net/net_exceptions.h"
#include "net/network_connection.h"

namespace net {

namespace {

using steady_t = std::chrono::steady_clock;

// A slice's wait that ends this much before its time did not run out.
constexpr std::int64_t kEarlyMs = 50;

std::int64_t ms_since(steady_t::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady_t::now() - start).count();
}

// Cuts one long wait into slices of at most kStopPollMs, so a stop event and the exchange's
// deadline are looked at between them. Returns as soon as a slice's wait succeeds; a negative
// timeoutMs sets no limit of its own.
template <class Wait>
void sliced_wait(std::int64_t timeoutMs, const exchange_deadline_t& deadline, const Wait& wait) {
  const auto start = steady_t::now();
  for (;;) {
    synch::throw_if_stopped();
    deadline.ThrowIfPassed();
    std::int64_t slice = synch::kStopPollMs;
    // Only the wait's own last slice lets the connection's time-out through.
    bool last = false;
    if (timeoutMs >= 0) {
      // Clamped at zero, so a time-out of 0 still makes one attempt, with a slice of 0 ms.
      const std::int64_t left = std::max<std::int64_t>(timeoutMs - ms_since(start), 0);
      if (left <= slice) {
        slice = left;
        last = true;
      }
    }
    if (deadline.IsSet() && deadline.RemainingMs() < slice) {
      slice = deadline.RemainingMs();
      // A time-out of this shortened slice is not the wait's own: it is swallowed, and
      // ThrowIfPassed reports the deadline with the exchange's text on a later round.
      last = false;
    }
    const auto sliceStart = steady_t::now();
    try {
      wait(static_cast<int>(slice));
      return;
    } catch (const net_timeout_exc_t&) {
      // A connection that gives up before the slice is over has its own reasons.
      if (last || ms_since(sliceStart) + kEarlyMs < slice) throw;
    }
  }
}

}  // namespace

exchange_deadline_t::exchange_deadline_t(std::chrono::milliseconds budget, std::string text)
    : m_set(true), m_at(steady_t::now() + budget), m_text(std::move(text)) {}

exchange_deadline_t exchange_deadline_t::ForWaits(std::int64_t waitTimeoutMs, std::string text) {
  // The default deadline is unset, so ThrowIfPassed does nothing on it.
  if (waitTimeoutMs < 0) return {};
  return exchange_deadline_t(std::chrono::milliseconds(waitTimeoutMs * kReceiveTimeoutsPerExchange), std::move(text));
}

std::int64_t exchange_deadline_t::RemainingMs() const {
  // Rounds down to whole milliseconds, so 0 can come shortly before the deadline passes.
  // Meaningful only when the deadline is set, which sliced_wait checks first.
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(m_at - steady_t::now()).count(),
                                0);
}

void exchange_deadline_t::ThrowIfPassed() const {
  if (m_set && steady_t::now() >= m_at) throw net_timeout_exc_t(m_text);
}

void wait_recv(network_connection_t& connection, std::int64_t timeoutMs, const exchange_deadline_t& deadline) {
  sliced_wait(timeoutMs, deadline, [&connection](int ms) { connection.Wait4AnyDataRecv(ms); });
}

void wait_send(network_connection_t& connection, std::int64_t timeoutMs, const exchange_deadline_t& deadline) {
  sliced_wait(timeoutMs, deadline, [&connection](int ms) { connection.Wait4Ready2Send(ms); });
}

}  // namespace net
