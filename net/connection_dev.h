// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/io/io_dev.h"
#include "io/closeable_dev.h"
#include "io/deadline_dev.h"
#include "net/connection_waits.h"

namespace net {

class network_connection_t;

// A byte device over a TCP or TLS connection, for the protocols that read
// and write exact counts. Read returns exactly `size` bytes, fewer only at
// the peer's orderly end; Write takes all bytes. Each wait for the socket
// is bounded by the given milliseconds (negative: no limit) and throws
// net_timeout_exc_t past it; an exchange may take a few such waits
// (exchange_deadline_t), and a stop event of the process ends any wait
// within a second. Close, from any thread, shuts the connection down: a
// call blocked in it returns (a read with what it has) and later calls
// fail. Otherwise one thread at a time.
class connection_dev_t : public io::io_dev_t, public io::closeable_dev_t, public io::deadline_dev_t {
 public:
  connection_dev_t(std::shared_ptr<network_connection_t> connection, int waitTimeoutMs);

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  void Close() override;
  // Without a wait time-out an exchange has no bound either.
  void BeginExchange(const std::string& text) override;
  void EndExchange() override;

  const std::shared_ptr<network_connection_t>& GetConnection() const { return m_connection; }

 private:
  void ThrowIfClosed() const;

  const std::shared_ptr<network_connection_t> m_connection;
  const int m_waitTimeoutMs;
  std::atomic<bool> m_closed{false};
  exchange_deadline_t m_deadline;
};

}  // namespace net

namespace api {

class CSocketIP;

// The same over a connected socket wrapper, plain or encrypted: each wait
// is bounded by the socket's time-out (exc::socket_timeout_exc_t), and an
// encrypted stream that ends inside a frame is an error, not an end.
class socket_dev_t : public io::io_dev_t, public io::closeable_dev_t {
 public:
  explicit socket_dev_t(std::shared_ptr<CSocketIP> socket);

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  void Close() override;

  const std::shared_ptr<CSocketIP>& GetSocket() const { return m_socket; }

 private:
  void ThrowIfClosed() const;
  void WaitReadable() const;

  const std::shared_ptr<CSocketIP> m_socket;
  std::atomic<bool> m_closed{false};
};

}  // namespace api
