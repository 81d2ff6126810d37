// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace net {

class network_connection_t;

// The bound of one whole exchange with a peer (a call and its reply, a
// request and its answer) beside the bound of each wait for the socket: a
// peer that trickles a byte before every wait runs out would otherwise keep
// the exchange alive for as long as it likes. Past the deadline the exchange
// fails with net_timeout_exc_t carrying the text given. A default-made
// deadline bounds nothing.
class exchange_deadline_t {
 public:
  // How many receive time-outs one exchange may take.
  static constexpr int kReceiveTimeoutsPerExchange = 4;

  exchange_deadline_t() = default;
  exchange_deadline_t(std::chrono::milliseconds budget, std::string text);
  // kReceiveTimeoutsPerExchange times `waitTimeoutMs`; none for a negative one.
  static exchange_deadline_t ForWaits(std::int64_t waitTimeoutMs, std::string text);

  bool IsSet() const { return m_set; }
  // Milliseconds left, 0 once passed; only for a set deadline.
  std::int64_t RemainingMs() const;
  void ThrowIfPassed() const;

 private:
  bool m_set = false;
  std::chrono::steady_clock::time_point m_at{};
  std::string m_text;
};

// Wait4AnyDataRecv and Wait4Ready2Send of `timeoutMs` (negative: no limit),
// cut into slices of at most a second: a signalled stop event of the
// process ends the wait within a second with the stop's reason, and the
// deadline ends it with its own text. A wait that simply runs out throws the
// connection's own time-out, as the connection's wait does.
void wait_recv(network_connection_t& connection, std::int64_t timeoutMs, const exchange_deadline_t& deadline = {});
void wait_send(network_connection_t& connection, std::int64_t timeoutMs, const exchange_deadline_t& deadline = {});

}  // namespace net
