#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/io/io_dev.h"

namespace testsupport {

// One end of a local stream socket as a byte device: Read waits for all the
// bytes asked (fewer only at the end), Write moves all it can.
class socket_end_t : public io::io_dev_t {
 public:
  explicit socket_end_t(int fd) : m_fd(fd) {}
  ~socket_end_t() override { ::close(m_fd); }
  socket_end_t(const socket_end_t&) = delete;
  socket_end_t& operator=(const socket_end_t&) = delete;

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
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
  // The other end reads the end of the stream once it has what was written.
  void CloseWrite() { ::shutdown(m_fd, SHUT_WR); }
  void Close() { ::shutdown(m_fd, SHUT_RDWR); }

 private:
  int m_fd;
};

struct socket_pair_t {
  socket_pair_t() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    a = std::make_shared<socket_end_t>(fds[0]);
    b = std::make_shared<socket_end_t>(fds[1]);
  }
  std::shared_ptr<socket_end_t> a;
  std::shared_ptr<socket_end_t> b;
};

}  // namespace testsupport
