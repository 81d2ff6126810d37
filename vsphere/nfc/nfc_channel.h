// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "net/connection_waits.h"

namespace net {
class network_connection_t;
}

namespace nfc {

// Exact reads and writes on the connection of an NFC session, with the
// waits that tell a slow host from a silent one: a silent host ends as
// nfc_busy_exc_t naming it. A stop event of the process ends a wait within
// a second.
class nfc_channel_rw_t {
 public:
  explicit nfc_channel_rw_t(std::shared_ptr<net::network_connection_t> connection);
  // Bounds every later read and write of this channel as one exchange.
  void set_deadline(const net::exchange_deadline_t& deadline) { m_deadline = deadline; }

  int read_some(void* buffer, int size);
  void read(void* buffer, std::uint64_t size);
  int write_some(const void* data, int size);
  void write(const void* data, std::uint64_t size);

  const std::shared_ptr<net::network_connection_t>& get_connection() const { return m_connection; }

 private:
  std::shared_ptr<net::network_connection_t> m_connection;
  net::exchange_deadline_t m_deadline;
};

}  // namespace nfc
