// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

// The test side of the peers tests/support/peer_keeper.cmake keeps between
// a CTest set-up and a clean-up step.
namespace testsupport {

// The folder the peer `name` runs in, with what its command left there.
inline std::string kept_peer_dir(const std::string& name) {
  return std::string(EXTRACT_BINARY_DIR) + "/tests/peers/" + name;
}

// The port the peer `name` announced; a test run without its set-up step
// fails here, naming the step.
inline int kept_peer_port(const std::string& name) {
  std::ifstream in(kept_peer_dir(name) + ".state");
  int port = 0;
  if (!(in >> port) || port <= 0 || port > 65535)
    throw std::runtime_error("the peer " + name + " is not running: its CTest step " + name +
                             "_peer_started starts it");
  return port;
}

}  // namespace testsupport
