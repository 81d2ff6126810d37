// SPDX-License-Identifier: GPL-3.0-or-later
// Waits on descriptors numbered 1024 and above, which a select set cannot
// hold: the soft limit on open files is raised and the low numbers taken,
// so the sockets under test get high ones.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "net/net_exceptions.h"
#include "net/socket_ip.h"
#include "net/tcp_connection.h"
#include "tests/net/net_test_support.h"

namespace {

constexpr int kAbove = 1100;

// Holds every descriptor below kAbove while it lives, and the raised limit.
class low_descriptors_taken_t {
 public:
  low_descriptors_taken_t() {
    ::getrlimit(RLIMIT_NOFILE, &m_previous);
    rlimit raised = m_previous;
    if (raised.rlim_cur < kAbove + 64) raised.rlim_cur = std::min<rlim_t>(kAbove + 64, raised.rlim_max);
    m_raised = ::setrlimit(RLIMIT_NOFILE, &raised) == 0 && raised.rlim_cur >= kAbove + 64;
    if (!m_raised) return;
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      m_held.push_back(fd);
      if (fd >= kAbove) break;
    }
  }
  ~low_descriptors_taken_t() {
    for (const int fd : m_held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &m_previous);
  }
  bool raised() const { return m_raised; }

 private:
  rlimit m_previous{};
  bool m_raised = false;
  std::vector<int> m_held;
};

TEST(HighDescriptor, WaitsWorkAbove1024) {
  nettest::local_listener_t listener;
  const int port = listener.port;

  low_descriptors_taken_t taken;
  if (!taken.raised()) GTEST_SKIP() << "the hard limit on open files is below " << kAbove + 64;

  net::tcp::tcp_connection_t connection("127.0.0.1", port);
  ASSERT_GT(connection.GetSocket().GetSocket(), 1024);
  const auto silentForConnection = listener.socket.Accept();
  connection.Wait4Ready2Send(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.Wait4AnyDataRecv(200), net::net_timeout_exc_t);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  api::CSocketIP socket(true);
  ASSERT_GT(socket.GetSocket(), 1024);
  socket.Connect("127.0.0.1", port);
  const auto silentForSocket = listener.socket.Accept();
  const std::uint8_t data[3] = {1, 2, 3};
  socket.Send(data, sizeof(data), 1);
  std::uint8_t byte = 0;
  socket.SetTimeout(1);
  EXPECT_THROW(socket.Read(&byte, 1), exc::socket_timeout_exc_t);
}

}  // namespace
