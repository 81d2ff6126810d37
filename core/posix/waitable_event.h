// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace posix {

// An object whose state can be waited for with poll or select: its
// descriptors are readable exactly while it is signalled.
class IPosixWaitableObject {
 public:
  virtual ~IPosixWaitableObject() = default;
  // Appends the descriptors to wait on for readability. Reading them is left
  // to the object itself.
  virtual void GetWaitDescriptors(std::vector<std::int32_t>& descriptors) = 0;
  virtual bool IsSignaled() = 0;
};

// Manual-reset event backed by a pipe: exactly while it is set, one byte lies
// in the pipe, so its read end can sit in a poll set beside sockets. The pipe
// is non-blocking and close-on-exec; state and pipe change together under the
// mutex, and a failed pipe call leaves both as they were.
class CPosixWaitableManualEvent : public IPosixWaitableObject {
 public:
  explicit CPosixWaitableManualEvent(bool initialState = false);
  ~CPosixWaitableManualEvent() override;
  CPosixWaitableManualEvent(const CPosixWaitableManualEvent&) = delete;
  CPosixWaitableManualEvent& operator=(const CPosixWaitableManualEvent&) = delete;

  // true signals, false resets; setting the current state touches nothing.
  // Throws posix::errno_exc_t when the pipe refuses the byte.
  void Set(bool state);
  void GetWaitDescriptors(std::vector<std::int32_t>& descriptors) override;
  bool IsSignaled() override;

 private:
  void CloseDescriptors() noexcept;

  std::mutex m_mutex;
  bool m_state = false;
  std::int32_t m_readFd = -1;
  std::int32_t m_writeFd = -1;
};

}  // namespace posix
