// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "tests/support/time_bounds.h"

// The test side of the peers tests/support/peer_keeper.cmake keeps between
// a CTest set-up and a clean-up step, and of those a test keeps through
// the keeper itself (linux_side_win.h).
namespace testsupport {

// The folder the peer `name` runs in, with what its command left there.
inline std::string kept_peer_dir(const std::string& name) {
  // Appended to a named string: GCC 12 sees a read past the string in the inlined move of a
  // temporary one (a false -Warray-bounds).
  std::string dir(EXTRACT_BINARY_DIR);
  dir += "/tests/peers/";
  dir += name;
  return dir;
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

// Everything the peer kept under `stateFile` has printed up to this call.
// The keeper copies the peer's output into its log only every few
// milliseconds, later still on a loaded machine; so the test asks it
// (peer_keeper.cpp) and waits for its answer, after which a line the peer
// printed before it answered the test is in the log. A keeper that has
// ended left its whole log behind. Throws when the keeper does not answer
// within `seconds` (stretched by the slowdown).
inline std::string keeper_output(const std::string& stateFile, int seconds = 10) {
  static std::atomic<unsigned> next{0};
#ifdef _WIN32
  const long process = _getpid();
#else
  const long process = ::getpid();
#endif
  const std::string ask = stateFile + ".asks/" + std::to_string(process) + "-" + std::to_string(next++) + "-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto deadline = std::chrono::steady_clock::now() + seconds_bound(seconds);
  std::error_code ignored;
  bool asked = false;
  if (std::filesystem::exists(stateFile, ignored)) asked = static_cast<bool>(std::ofstream(ask + ".ask"));
  for (;;) {
    if (std::filesystem::remove(ask + ".told", ignored)) break;
    // Ended, or not started: its log is all there is.
    if (!std::filesystem::exists(stateFile, ignored)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::filesystem::remove(ask + ".ask", ignored);
      throw std::runtime_error("the peer keeper of " + stateFile +
                               (asked ? " did not answer within " : " could not be asked within ") +
                               std::to_string(seconds_bound(seconds).count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream log(stateFile + ".log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

// The same for the peer `name` of a CTest set-up step.
inline std::string kept_peer_output(const std::string& name) { return keeper_output(kept_peer_dir(name) + ".state"); }

}  // namespace testsupport
