// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/connection_waits.h"

namespace net {
class network_connection_t;
}

namespace nfc {

// Longest run of bytes taken after a refused file operation; more is not read.
constexpr std::int32_t nfc_max_refusal_bytes = 64 * 1024;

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

namespace file {

void delete_file(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection);
void create_folder(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection);
void rename_file(const std::string& from, const std::string& to,
                 const std::shared_ptr<net::network_connection_t>& connection);
// Reads the answer to a file operation; a refusal throws. The request and
// its whole answer take at most a few channel waits (exchange_deadline_t).
void check_file_op_reply(const std::shared_ptr<net::network_connection_t>& connection);

}  // namespace file
}  // namespace nfc
