// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/pod_loop_server.h"

// Both ends of a local stream socket and the byte helpers of the
// length-prefixed transfers the vSphere client makes over them.
namespace testsupport {

struct socket_pair_t {
  socket_pair_t() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    a = std::make_shared<fd_dev_t>(fds[0]);
    b = std::make_shared<fd_dev_t>(fds[1]);
  }
  std::shared_ptr<fd_dev_t> a;
  std::shared_ptr<fd_dev_t> b;
};

inline std::string u32le(std::uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// A text as the transfers write it: its byte count, then its bytes.
inline std::string text_field(const std::string& text) { return u32le(static_cast<std::uint32_t>(text.size())) + text; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The outermost line of a failure text: what the caller sees on top.
inline bool ends_with_line(const std::string& text, const std::string& line) {
  const std::string tail = "\n" + line;
  return text == line ||
         (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
}

}  // namespace testsupport
