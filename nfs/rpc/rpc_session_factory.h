// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace synch {
class completion_port_t;
}

namespace nfs {

class IRpcSession;

// Makes a session to a share that is connected, mounted and checked in one
// step, and hands out the share's root file handle.
class IRpcSessionFactory {
 public:
  virtual ~IRpcSessionFactory() = default;
  // The session's health is tied to `port`; `rootHandle` receives the
  // handle exactly as MOUNT gave it.
  virtual std::shared_ptr<IRpcSession> Create(const std::string& host, const std::string& mountPath,
                                              std::vector<std::uint8_t>& rootHandle,
                                              const std::shared_ptr<synch::completion_port_t>& port) = 0;
  // With a completion port of its own.
  std::shared_ptr<IRpcSession> Create(const std::string& host, const std::string& mountPath,
                                      std::vector<std::uint8_t>& rootHandle);
};

}  // namespace nfs
