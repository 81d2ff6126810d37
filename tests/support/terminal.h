// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace testsupport {

// A child process whose standard input, output and error are a new
// pseudo-terminal, and the test's side of that terminal: what the test types
// arrives as keyboard input (echoed while the child leaves echo on), what the
// child writes arrives with the terminal's line ends ("\r\n").
//
// The child runs `body` and exits with its result (126 when it throws); it is
// a fork of the test process, so it may call into the code under test or
// exec a program.
class terminal_child_t {
 public:
  using clock_t = std::chrono::steady_clock;

  explicit terminal_child_t(const std::function<int()>& body) {
    m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
      // Whatever happens, the child never returns into the test.
      int status = 126;
      try {
        status = body();
      } catch (...) {
      }
      _exit(status);
    }
  }
  ~terminal_child_t() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
    if (m_master >= 0) close(m_master);
  }
  terminal_child_t(const terminal_child_t&) = delete;
  terminal_child_t& operator=(const terminal_child_t&) = delete;

  bool started() const { return m_pid > 0; }

  // Reads until the output received so far contains `text` after what
  // earlier calls matched; false when the child closes the terminal or the
  // time runs out first.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const clock_t::time_point deadline = clock_t::now() + timeout;
    for (;;) {
      const std::size_t found = m_output.find(text, m_matched);
      if (found != std::string::npos) {
        m_matched = found + text.size();
        return true;
      }
      if (!read_some(deadline)) return false;
    }
  }

  // Waits until the child has switched echo off (as getpass does before it
  // reads), so that what is typed next is not echoed; false on time-out.
  bool wait_for_echo_off(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const clock_t::time_point deadline = clock_t::now() + timeout;
    for (;;) {
      termios modes{};
      if (tcgetattr(m_master, &modes) == 0 && (modes.c_lflag & ECHO) == 0) return true;
      if (clock_t::now() >= deadline) return false;
      usleep(1000);
    }
  }

  // Types the text, as if from the keyboard.
  void type(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(m_master, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // The terminal's end-of-file key on an empty line: the child's next read
  // of its input returns nothing.
  void end_input() { type("\x04"); }

  // Reads the rest of the output until the child closes the terminal, then
  // returns its exit status; -1 when it does not end in time (it is then
  // killed) or ends by a signal.
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const clock_t::time_point deadline = clock_t::now() + timeout;
    while (read_some(deadline)) {
    }
    int status = 0;
    // A child may close the terminal before it ends.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (clock_t::now() >= deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      usleep(1000);
    }
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Everything the terminal received so far.
  const std::string& output() const { return m_output; }

 private:
  // One read of what is there; false at the end of the output (EIO once
  // the child has closed the terminal, which sets m_closed) or at the
  // deadline.
  bool read_some(clock_t::time_point deadline) {
    if (m_closed) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_t::now());
    if (left.count() <= 0) return false;
    pollfd ready{m_master, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) return true;
    if (polled == 0) return false;
    char buffer[4096];
    const ssize_t n = polled < 0 ? -1 : read(m_master, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      m_closed = true;
      return false;
    }
    m_output.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int m_master = -1;
  pid_t m_pid = -1;
  bool m_reaped = false;
  bool m_closed = false;
  std::string m_output;
  std::size_t m_matched = 0;
};

// How often `part` occurs in `text`, matches not overlapping.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Runs the body on a terminal of its own and returns what the terminal
// received once the body has ended; standard output is flushed after it.
inline std::string run_on_terminal(const std::function<void()>& body) {
  terminal_child_t child([&] {
    body();
    std::cout.flush();
    return 0;
  });
  child.finish();
  return child.output();
}

// A child body that replaces the child by the program with the arguments
// (the first is the program's argv[0]); 127 when it cannot be started.
inline std::function<int()> exec_program(const std::string& path, std::vector<std::string> arguments) {
  return [path, arguments] {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    return 127;
  };
}

}  // namespace testsupport
