// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/time_bounds.h"

namespace testsupport {

// How a peer that announces no port is started: the constructor waits
// (bounded by `seconds`) until the peer's output matches `pattern`.
struct until_output_t {
  std::string pattern;
  int seconds = 10;
};

// The constructor waits for nothing: the test watches the peer itself
// (wait_for, wait_exit). A program that cannot be started ends with 127.
struct no_wait_t {};
inline constexpr no_wait_t no_wait{};

// What both halves share: the output their reader thread collects and the
// bounded waits on it. `Peer` takes what its pipe holds in drain_locked()
// (under m_lock) and ends the peer in stop().
template <class Peer>
class peer_output_t {
 public:
  int port() const { return m_port; }


  // Everything the peer has written so far, also what the reader thread has
  // not yet taken from the pipe: a line the peer wrote before answering is
  // there once the answer has arrived.
  std::string output() const {
    std::lock_guard lock(m_lock);
    static_cast<const Peer*>(this)->drain_locked();
    return m_output;
  }

  // Waits until the output matches; the first group (or the whole match)
  // goes to `match`. False after `seconds`, or once the output has ended
  // without a match.
  bool wait_for(const std::string& pattern, int seconds, std::string* match = nullptr) {
    const std::regex expression(pattern);
    std::unique_lock lock(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + seconds_bound(seconds);
    for (;;) {
      std::smatch found;
      if (std::regex_search(m_output, found, expression)) {
        if (match != nullptr) *match = found.size() > 1 ? found[1].str() : found[0].str();
        return true;
      }
      if (m_outputEnded) return false;
      if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
  }

 protected:
  explicit peer_output_t(std::vector<std::string> argv) : m_argv(std::move(argv)) {}

  // For the constructors, once the peer has started: a peer that does not
  // get ready in time is stopped and the test fails with its output.
  void await_port(const std::string& portPattern, int startSeconds) {
    std::string port;
    if (!wait_for(portPattern, startSeconds, &port)) {
      const std::string text = "peer " + m_argv.front() + " announced no port within " +
                               std::to_string(startSeconds) + " s; its output:\n" + output();
      static_cast<Peer*>(this)->stop();
      throw std::runtime_error(text);
    }
    m_port = std::stoi(port);
  }

  void await_output(const until_output_t& ready) {
    if (!wait_for(ready.pattern, ready.seconds)) {
      const std::string text = "peer " + m_argv.front() + " printed nothing matching \"" + ready.pattern +
                               "\" within " + std::to_string(ready.seconds) + " s; its output:\n" + output();
      static_cast<Peer*>(this)->stop();
      throw std::runtime_error(text);
    }
  }

  std::vector<std::string> m_argv;
  int m_port = 0;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  mutable std::string m_output;
  bool m_outputEnded = false;
};

}  // namespace testsupport

#ifdef _WIN32
#include "tests/support/peer_process_win.h"
#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/time_bounds.h"

namespace testsupport {

// A peer program a test talks to over the network (openssl s_server, socat,
// a python fixture), started on 127.0.0.1 by the test:
//
//   peer_process_t peer({"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", "OPEN:/dev/null"},
//                       R"(listening on AF=2 127\.0\.0\.1:(\d+))");
//   connect to 127.0.0.1:peer.port() ...
//
// or a program that listens on no port (an emulator, a child that crashes),
// whose port() is 0:
//
//   peer_process_t vm({"qemu-system-x86_64", ...}, until_output_t{"Boot OK", 60});
//   peer_process_t child({"crasher"}, no_wait);
//
// Its standard output and error are read together in the background, so a
// chatty peer never blocks; the constructor waits (bounded) until that
// output matches the pattern, whose first group is the port. The peer is
// stopped by its process id (SIGTERM, then SIGKILL after a bounded wait),
// at the latest when the object is destroyed. It inherits no descriptor of
// the test but its three standard ones, and its standard input stays open
// (a pipe) until close_stdin or stop. Every wait is bounded by time_bounds.h.
class peer_process_t : public peer_output_t<peer_process_t> {
  friend class peer_output_t<peer_process_t>;

 public:
  peer_process_t(std::vector<std::string> argv, const std::string& portPattern, int startSeconds = 10)
      : peer_output_t(std::move(argv)) {
    start();
    await_port(portPattern, startSeconds);
  }

  peer_process_t(std::vector<std::string> argv, const until_output_t& ready) : peer_output_t(std::move(argv)) {
    start();
    await_output(ready);
  }

  peer_process_t(std::vector<std::string> argv, no_wait_t) : peer_output_t(std::move(argv)) { start(); }

  ~peer_process_t() { stop(); }
  peer_process_t(const peer_process_t&) = delete;
  peer_process_t& operator=(const peer_process_t&) = delete;

  pid_t pid() const { return m_pid; }

  // Waits up to `seconds` for the peer to end by itself; true when it did.
  bool wait_exit(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + seconds_bound(seconds);
    for (;;) {
      if (reap(false)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The wait status once the peer has ended (see wait_exit).
  int exit_status() const { return m_status; }
  // Its exit code, or 128 + the signal that ended it, as a shell reports it.
  int exit_code() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status); }

  void write_stdin(const std::string& bytes) {
    std::size_t done = 0;
    while (m_stdin != -1 && done < bytes.size()) {
      const ssize_t written = ::write(m_stdin, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
  }

  void close_stdin() {
    if (m_stdin != -1) ::close(m_stdin);
    m_stdin = -1;
  }

  // SIGTERM, a bounded wait, then SIGKILL; the reader thread ends with it.
  void stop() {
    close_stdin();
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGTERM);
      if (!wait_exit(5)) {
        ::kill(m_pid, SIGKILL);
        reap(true);
      }
    }
    if (m_stopWrite != -1) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t ignored = ::write(m_stopWrite, &byte, 1);
    }
    if (m_reader.joinable()) m_reader.join();
    for (int* fd : {&m_stopRead, &m_stopWrite}) {
      if (*fd != -1) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  void start() {
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    int stop[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> args;
    for (auto& arg : m_argv) args.push_back(arg.data());
    args.push_back(nullptr);
    rlimit files{};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                            : 65536;
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < highest; ++fd) ::close(fd);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    m_stdin = in[1];
    m_stopRead = stop[0];
    m_stopWrite = stop[1];
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    m_outFd = out[0];
    m_reader = std::thread([this, fd = out[0]] { read_output(fd); });
  }

  // Reads what the pipe holds now, under m_lock (so bytes are never read but
  // not yet appended); false once the pipe has ended.
  bool drain_locked() const {
    if (m_outputEnded) return false;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(m_outFd, buffer, sizeof(buffer));
      if (n > 0) {
        m_output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      return false;
    }
  }

  void read_output(int fd) {
    for (;;) {
      pollfd entries[2] = {{fd, POLLIN, 0}, {m_stopRead, POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) continue;
      if (entries[1].revents != 0) break;
      std::lock_guard lock(m_lock);
      const bool open = drain_locked();
      m_changed.notify_all();
      if (!open) break;
    }
    std::lock_guard lock(m_lock);
    ::close(fd);
    m_outputEnded = true;
    m_changed.notify_all();
  }

  bool reap(bool block) {
    if (m_reaped) return true;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    if (result == m_pid) {
      m_reaped = true;
      m_status = status;
    }
    return m_reaped;
  }

  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_status = 0;
  int m_stdin = -1;
  int m_stopRead = -1;
  int m_stopWrite = -1;
  std::thread m_reader;
  int m_outFd = -1;
};

}  // namespace testsupport

#endif  // _WIN32
