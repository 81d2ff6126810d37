// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_keeper.h"
#include "tests/support/time_bounds.h"

namespace wincloudtest {

// The lines a kept peer printed so far, a request's among them once its answer came.
inline std::vector<std::string> KeptPeerLines(const std::string& name) {
  std::istringstream log(testsupport::kept_peer_output(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

// The kept peer's lines that start with `prefix`, waiting a bounded while
// until `enough` holds for them, for lines a peer prints after it answered.
inline std::vector<std::string> KeptPeerLinesStarting(
    const std::string& name, const std::string& prefix,
    const std::function<bool(const std::vector<std::string>&)>& enough = [](const auto& l) { return !l.empty(); }) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  for (;;) {
    std::vector<std::string> matching;
    for (const std::string& line : KeptPeerLines(name))
      if (line.rfind(prefix, 0) == 0) matching.push_back(line);
    if (enough(matching) || std::chrono::steady_clock::now() > deadline) return matching;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The kept peer's whole log, for failure messages.
inline std::string KeptPeerLog(const std::string& name) {
  std::ifstream log(testsupport::kept_peer_dir(name) + ".state.log", std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

}  // namespace wincloudtest
