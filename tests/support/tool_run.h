// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Not in the Windows build: its tests start no Linux programs this way
// (linux_side_win.h runs them on the Linux side).
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>

#include "tests/support/time_bounds.h"

namespace testsupport {

// How long a tool may run and how much of what it prints is kept.
struct tool_limits_t {
  // Scaled by the test run's slowdown.
  int seconds = 120;
  // What it prints past this is read and dropped.
  std::size_t outputCap = std::size_t{256} << 20;
  // Its standard error joins its standard output.
  bool withErrors = true;
};

// Runs a shell command as a child in a process group of its own and returns
// what it printed. Its exit status goes to `status`: -1 when it did not end
// within the limit (the whole group is killed then) or ended by a signal.
inline std::string run_tool(const std::string& command, int* status, const tool_limits_t& limits) {
  std::string out;
  if (status != nullptr) *status = -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
  }
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], STDOUT_FILENO);
    if (limits.withErrors) ::dup2(fds[1], STDERR_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + seconds_bound(limits.seconds);
  bool timedOut = false;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < limits.outputCap)
      out.append(buffer, std::min(static_cast<std::size_t>(n), limits.outputCap - out.size()));
  }
  ::close(fds[0]);
  // The pipe may close before the tool ends; the wait is bounded all the same.
  int result = 0;
  for (;;) {
    const pid_t ended = timedOut ? 0 : ::waitpid(child, &result, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return out;
    if (timedOut || std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      ::kill(-child, SIGKILL);
      while (::waitpid(child, &result, 0) < 0 && errno == EINTR) {
      }
      return out;
    }
    ::usleep(10000);
  }
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

inline std::string run_tool(const std::string& command, int* status = nullptr, int seconds = 120) {
  tool_limits_t limits;
  limits.seconds = seconds;
  return run_tool(command, status, limits);
}

}  // namespace testsupport

#endif
