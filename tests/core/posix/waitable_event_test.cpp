// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/waitable_event.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/posix/errno_exc.h"

namespace {

int read_end(posix::CPosixWaitableManualEvent& evt) {
  std::vector<std::int32_t> fds;
  evt.GetWaitDescriptors(fds);
  EXPECT_EQ(fds.size(), 1u);
  return fds.empty() ? -1 : fds[0];
}

bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  const int rc = ::poll(&p, 1, ms);
  return rc == 1 && (p.revents & POLLIN) != 0;
}

int bytes_in(int fd) {
  int count = -1;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &count), 0);
  return count;
}

std::string link_of(int fd) {
  char buffer[256] = {};
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The event hides its write end; find it as the other descriptor of the
// same pipe.
int write_end_of(int readFd) {
  const std::string pipe = link_of(readFd);
  int found = -1;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == readFd) continue;
    if (link_of(fd) == pipe && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) found = fd;
  }
  ::closedir(dir);
  return found;
}

TEST(WaitableEvent, PollOnReadEndFollowsTheState) {
  posix::CPosixWaitableManualEvent evt(false);
  const int fd = read_end(evt);
  EXPECT_FALSE(evt.IsSignaled());
  EXPECT_FALSE(readable_within(fd, 50));
  evt.Set(true);
  EXPECT_TRUE(evt.IsSignaled());
  EXPECT_TRUE(readable_within(fd, 0));
  EXPECT_TRUE(readable_within(fd, 0)) << "polling must not consume the signal";
  evt.Set(false);
  EXPECT_FALSE(evt.IsSignaled());
  EXPECT_FALSE(readable_within(fd, 50));
}

TEST(WaitableEvent, PipeHoldsOneByteExactlyWhileSet) {
  posix::CPosixWaitableManualEvent evt(false);
  const int fd = read_end(evt);
  EXPECT_EQ(bytes_in(fd), 0);
  evt.Set(true);
  evt.Set(true);
  EXPECT_EQ(bytes_in(fd), 1);
  evt.Set(false);
  EXPECT_EQ(bytes_in(fd), 0);
  evt.Set(false);  // must not read, and so never block
  EXPECT_EQ(bytes_in(fd), 0);
  EXPECT_FALSE(evt.IsSignaled());
}

TEST(WaitableEvent, CreatedSetHasItsByteAtOnce) {
  posix::CPosixWaitableManualEvent evt(true);
  const int fd = read_end(evt);
  EXPECT_TRUE(evt.IsSignaled());
  EXPECT_EQ(bytes_in(fd), 1);
  EXPECT_TRUE(readable_within(fd, 0));
}

TEST(WaitableEvent, PipeIsNonBlockingAndCloseOnExec) {
  posix::CPosixWaitableManualEvent evt;
  const int readFd = read_end(evt);
  const int writeFd = write_end_of(readFd);
  ASSERT_NE(writeFd, -1);
  for (int fd : {readFd, writeFd}) {
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }
}

TEST(WaitableEvent, DestructionClosesBothEnds) {
  int readFd = -1;
  int writeFd = -1;
  {
    posix::CPosixWaitableManualEvent evt(true);
    readFd = read_end(evt);
    writeFd = write_end_of(readFd);
    ASSERT_NE(writeFd, -1);
  }
  errno = 0;
  EXPECT_EQ(::fcntl(readFd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(::fcntl(writeFd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// A refused write must not leave the event marked set with an empty pipe,
// from which a later reset would try to read.
TEST(WaitableEvent, FailedWriteLeavesEventResetAndThrows) {
  posix::CPosixWaitableManualEvent evt(false);
  const int readFd = read_end(evt);
  const int writeFd = write_end_of(readFd);
  ASSERT_NE(writeFd, -1);
  // Fill the pipe from outside so that the event's write is refused.
  const char block[4096] = {};
  long filled = 0;
  for (;;) {
    const ssize_t n = ::write(writeFd, block, sizeof(block));
    if (n > 0) {
      filled += n;
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    const ssize_t one = ::write(writeFd, block, 1);
    if (one == 1) {
      ++filled;
      continue;
    }
    break;
  }
  try {
    evt.Set(true);
    FAIL() << "the refused write was not reported";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), EAGAIN);
    ASSERT_EQ(e.get_lines().size(), 2u);
    EXPECT_EQ(e.get_lines()[1].text, "Failed to write to the event pipe");
  }
  EXPECT_FALSE(evt.IsSignaled());
  // Drain what the test wrote; the event is in step again and works.
  char sink[4096];
  while (filled > 0) {
    const ssize_t n = ::read(readFd, sink, sizeof(sink));
    ASSERT_GT(n, 0);
    filled -= n;
  }
  evt.Set(false);  // a no-op on a reset event: returns at once
  evt.Set(true);
  EXPECT_EQ(bytes_in(readFd), 1);
  evt.Set(false);
  EXPECT_EQ(bytes_in(readFd), 0);
}

// A waiter that drains the pipe itself breaks the contract; the reset must
// still return at once instead of blocking on an empty pipe.
TEST(WaitableEvent, ResetAfterForeignDrainDoesNotBlock) {
  posix::CPosixWaitableManualEvent evt(true);
  const int readFd = read_end(evt);
  char byte = 1;
  ASSERT_EQ(::read(readFd, &byte, 1), 1);
  evt.Set(false);
  EXPECT_FALSE(evt.IsSignaled());
  EXPECT_EQ(bytes_in(readFd), 0);
}

// Setters, resetters and pollers at once: after every call the pipe and the
// state agree, and the pipe never holds more than one byte.
TEST(WaitableEvent, StressStateAndPipeStayInStep) {
  constexpr int kThreads = 16;
  posix::CPosixWaitableManualEvent evt(false);
  const int fd = read_end(evt);
  std::atomic<int> tooMany{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        evt.Set((i + t) % 3 != 0);
        int count = 0;
        ::ioctl(fd, FIONREAD, &count);
        if (count > 1) ++tooMany;
        (void)evt.IsSignaled();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(tooMany.load(), 0);
  EXPECT_EQ(bytes_in(fd), evt.IsSignaled() ? 1 : 0);
}

}  // namespace
