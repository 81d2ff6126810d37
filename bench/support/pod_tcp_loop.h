// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The remote-object benchmarks over loopback TCP: the calling side through tcp_connection_t as
// a real client connects, the serving side a plain accepted socket that sends without delay, so
// that what the figures show is the calling side's socket setting.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "bench/support/loopback_socket.h"
#include "net/connection_dev.h"
#include "net/tcp_connection.h"
#include "tests/support/pod_loop_server.h"

namespace benchsupport {

struct tcp_pair_t {
  std::shared_ptr<net::connection_dev_t> near;
  std::shared_ptr<testsupport::fd_dev_t> far;
};

inline tcp_pair_t loopback_tcp_pair() {
  int port = 0;
  const int listener = listen_loopback(port);
  tcp_pair_t pair;
  try {
    pair.near = std::make_shared<net::connection_dev_t>(
        std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", port), 60000);
  } catch (...) {
    ::close(listener);
    throw;
  }
  const int fd = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  if (fd < 0) throw std::runtime_error("accept failed");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  pair.far = std::make_shared<testsupport::fd_dev_t>(fd);
  return pair;
}

// Our own serving side on a thread behind one loopback TCP connection, until the caller's empty
// reply or the connection's end.
class tcp_loop_server_t {
 public:
  explicit tcp_loop_server_t(std::shared_ptr<stglib::pod::CPodStubsCollection> stubs)
      : m_stubs(std::move(stubs)), m_pair(loopback_tcp_pair()) {
    m_thread = std::thread([this] { testsupport::pod_loop_server_t::ServeConnection(m_pair.far, *m_stubs); });
  }
  ~tcp_loop_server_t() {
    m_pair.far->Close();
    m_thread.join();
  }
  tcp_loop_server_t(const tcp_loop_server_t&) = delete;
  tcp_loop_server_t& operator=(const tcp_loop_server_t&) = delete;

  // The calling side's end.
  const std::shared_ptr<net::connection_dev_t>& client() const { return m_pair.near; }

 private:
  std::shared_ptr<stglib::pod::CPodStubsCollection> m_stubs;
  tcp_pair_t m_pair;
  std::thread m_thread;
};

}  // namespace benchsupport
