// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One end of a connected socket (a socket pair in the tests) as a byte device.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "core/io/io_dev.h"
#include "io/closeable_dev.h"

namespace testsupport {

// Read waits for exactly the bytes asked (fewer only at the end); Write takes
// all (no SIGPIPE on a closed peer); Close shuts both directions down, waking a
// reader on either end.
class socket_dev_t : public io::io_dev_t, public io::closeable_dev_t {
 public:
  explicit socket_dev_t(int fd) : m_fd(fd) {}
  ~socket_dev_t() override { ::close(m_fd); }
  socket_dev_t(const socket_dev_t&) = delete;
  socket_dev_t& operator=(const socket_dev_t&) = delete;

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = ::recv(m_fd, static_cast<char*>(buffer) + done, size - done, 0);
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(m_fd, static_cast<const char*>(buffer) + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }
  void Close() override { ::shutdown(m_fd, SHUT_RDWR); }
  // The other end reads the end of the stream once it has what was written.
  void CloseWrite() { ::shutdown(m_fd, SHUT_WR); }
  int fd() const { return m_fd; }

 private:
  const int m_fd;
};

}  // namespace testsupport
