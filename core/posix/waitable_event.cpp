// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/waitable_event.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/log/exc_log.h"
#include "core/posix/errno_exc.h"

namespace posix {

CPosixWaitableManualEvent::CPosixWaitableManualEvent(bool initialState) {
  int fds[2] = {-1, -1};
  // Non-blocking, so that no call can hang on a pipe that is out of step;
  // close-on-exec, so that child processes do not keep it open.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw errno_exc_t("Failed to create pipe instance.", errno);
  m_readFd = fds[0];
  m_writeFd = fds[1];
  if (initialState) {
    try {
      Set(true);
    } catch (...) {
      CloseDescriptors();
      throw;
    }
  }
}

CPosixWaitableManualEvent::~CPosixWaitableManualEvent() { CloseDescriptors(); }

void CPosixWaitableManualEvent::CloseDescriptors() noexcept {
  for (std::int32_t* fd : {&m_readFd, &m_writeFd}) {
    if (*fd == -1) continue;
    // close() releases the descriptor even when interrupted: never retried.
    if (::close(*fd) != 0 && errno != EINTR) {
      try {
        logging::log_exception(errno_exc_t("Failed to close the event pipe.", errno));
      } catch (...) {
      }
    }
    *fd = -1;
  }
}

void CPosixWaitableManualEvent::Set(bool state) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (state == m_state) return;
  if (state) {
    const char byte = 0;
    for (;;) {
      const ssize_t written = ::write(m_writeFd, &byte, 1);
      if (written == 1) break;
      if (written < 0 && errno == EINTR) continue;
      // The byte is not in the pipe: the event stays reset, so that a later
      // reset has nothing to read.
      throw errno_exc_t("Failed to write to the event pipe", written < 0 ? errno : EIO);
    }
  } else {
    char byte = 0;
    for (;;) {
      const ssize_t got = ::read(m_readFd, &byte, 1);
      if (got == 1) break;
      if (got < 0 && errno == EINTR) continue;
      // Someone else drained the pipe: it is already as a reset event needs.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      throw errno_exc_t("Failed to read from the event pipe", got < 0 ? errno : EIO);
    }
  }
  m_state = state;
}

void CPosixWaitableManualEvent::GetWaitDescriptors(std::vector<std::int32_t>& descriptors) {
  std::lock_guard<std::mutex> guard(m_mutex);
  descriptors.push_back(m_readFd);
}

bool CPosixWaitableManualEvent::IsSignaled() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_state;
}

}  // namespace posix
