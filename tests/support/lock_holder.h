// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Another process that holds `flock -n` on a file until this object goes:
// flock(1) in a process group of its own, stopped by that group's id.
class lock_holder_t {
 public:
  explicit lock_holder_t(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      setpgid(0, 0);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execlp("flock", "flock", "-n", "-o", path.c_str(), "sh", "-c", "echo locked; exec sleep 60", (char*)nullptr);
      _exit(127);
    }
    setpgid(m_pid, m_pid);
    close(fds[1]);
    char buffer[16] = {};
    const ssize_t n = read(fds[0], buffer, sizeof(buffer) - 1);
    close(fds[0]);
    m_locked = n > 0 && std::string(buffer).rfind("locked", 0) == 0;
    if (!m_locked) ADD_FAILURE() << "flock did not take the lock on " << path;
  }
  ~lock_holder_t() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  lock_holder_t(const lock_holder_t&) = delete;
  lock_holder_t& operator=(const lock_holder_t&) = delete;

  bool locked() const { return m_locked; }

 private:
  pid_t m_pid = -1;
  bool m_locked = false;
};

}  // namespace testsupport
