// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/pod_loop_server.h"
#include "tests/vsphere/vim/text_lines.h"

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

}  // namespace testsupport
