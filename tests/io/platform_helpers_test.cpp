// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/platform_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/posix/errno_exc.h"
#include "core/synch/thread_context.h"
#include "core/util/process.h"
#include "core/util/workload_stats.h"
#include "io/posix_dir_iterator.h"
#include "tests/io/test_util.h"

namespace platform_helpers_test {

TEST(PlatformHelpers, ProcessorCountIsTheConfiguredOne) {
  EXPECT_EQ(util::GetProcessorCount(), sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_GE(util::GetProcessorCount(), 1);
}

TEST(PlatformHelpers, CoreDumpSwitchSetsTheCoreLimit) {
  rlimit saved{};
  getrlimit(RLIMIT_CORE, &saved);
  auto& dump_switch = util::GetCoreDumpSwitch();
  EXPECT_EQ(&dump_switch, &util::GetCoreDumpSwitch());
  util::DisableCoreDumps(dump_switch);
  EXPECT_TRUE(dump_switch.core_dumps_disabled);
  rlimit now{};
  getrlimit(RLIMIT_CORE, &now);
  EXPECT_EQ(now.rlim_cur, 0u);
  EXPECT_EQ(now.rlim_max, 0u);
  // Raising a hard limit needs privilege; an unprivileged run gets the refusal back.
  const int result = util::EnableCoreDumps();
  if (result == 0) {
    getrlimit(RLIMIT_CORE, &now);
    EXPECT_EQ(now.rlim_cur, RLIM_INFINITY);
    setrlimit(RLIMIT_CORE, &saved);
  } else {
    EXPECT_EQ(result, -1);
  }
  dump_switch.core_dumps_disabled = false;
}

TEST(PlatformHelpers, PerfEventFlagsFollowTheQueryOnce) {
  int asked = 0;
  std::vector<std::uint32_t> order;
  const io::perf_event_flags_t flags([&](std::uint32_t event) {
    ++asked;
    order.push_back(event);
    return event == 5380;
  });
  EXPECT_EQ(asked, 29);
  EXPECT_EQ(order.front(), 5377u);
  EXPECT_EQ(order.back(), 5405u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  for (std::uint32_t i = 0; i < 29; ++i) EXPECT_EQ(flags.flags[i], i == 3) << i;
  EXPECT_TRUE(flags.IsEnabled(5380));
  EXPECT_FALSE(flags.IsEnabled(5406));

  const io::perf_event_flags_t off(io::perf_event_flags_t::all_disabled_t{});
  EXPECT_EQ(std::count(off.flags.begin(), off.flags.end(), true), 0);
  // The performance log is off: it enables no event.
  const io::perf_event_flags_t from_log;
  EXPECT_EQ(std::count(from_log.flags.begin(), from_log.flags.end(), true), 0);
}

TEST(PlatformHelpers, IoStatsScopeOwnsTheThreadsIoForItsLife) {
  const auto context = synch::CThreadContext::GetCurrent();
  // A complete busy interval of this thread's area reads.
  auto& stats = util::get_io_stats();
  stats.BeginAreaRead();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stats.EndAreaRead();
  stats.BeginAreaRead();
  stats.EndAreaRead();
  ASSERT_GT(stats.GetAverageAreaReadRatio(), 0);
  {
    util::io_stats_scope_t scope;
    EXPECT_TRUE(pthread_equal(scope.GetThread(), pthread_self()));
    const auto owner = context->GetOwner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(*owner, util::get_thread_id());
    // The thread's earlier records are gone.
    EXPECT_EQ(stats.GetAverageAreaReadRatio(), 0);
  }
  EXPECT_EQ(context->GetOwner(), nullptr);
}

class temp_dir_t {
 public:
  temp_dir_t() {
    char pattern[] = "/tmp/dir_iter_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~temp_dir_t() { std::filesystem::remove_all(path); }
  std::string path;
};

std::vector<std::string> all_names(const std::string& path) {
  std::vector<std::string> names;
  for (posix::CPosixDirIterator it(path); !it.IsEof();) names.push_back(it.Next());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirIterator, EmptyDirectoryYieldsDotAndDotDotThenEnds) {
  temp_dir_t dir;
  posix::CPosixDirIterator it(dir.path);
  std::vector<std::string> names;
  while (!it.IsEof()) names.push_back(it.Next());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));
  EXPECT_TRUE(it.IsEof());
  EXPECT_EQ(it.Next(), "");
}

TEST(DirIterator, EveryEntryComesOutOnce) {
  temp_dir_t dir;
  for (const char* name : {"a", "b b", "c.txt"}) std::filesystem::create_directory(dir.path + "/" + name);
  EXPECT_EQ(all_names(dir.path), (std::vector<std::string>{".", "..", "a", "b b", "c.txt"}));
}

// The descriptor of the directory stream that the iterator opened on `path`.
int find_dir_fd(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename());
  }
  return -1;
}

TEST(DirIterator, ReadErrorFailsInsteadOfLookingLikeTheEnd) {
  temp_dir_t dir;
  std::filesystem::create_directory(dir.path + "/entry");
  posix::CPosixDirIterator it(dir.path);
  const int fd = find_dir_fd(dir.path);
  ASSERT_GE(fd, 0);
  // The stream's descriptor now reads as something that is no directory.
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(null_fd, fd), fd);
  close(null_fd);
  std::vector<std::string> names;
  try {
    while (!it.IsEof()) names.push_back(it.Next());
    ADD_FAILURE() << "the read error ended the iteration quietly";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOTDIR);
    EXPECT_NE(std::string(e.what()).find("Dirent readdir(" + dir.path + ") failed."), std::string::npos);
  }
  EXPECT_TRUE(it.IsEof());
}

TEST(DirIterator, MissingDirectoryFailsNamingThePath) {
  try {
    posix::CPosixDirIterator it("/nonexistent/dir_iter_test");
    ADD_FAILURE() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("Dirent opendir(/nonexistent/dir_iter_test) failed."), std::string::npos);
  }
}

}  // namespace platform_helpers_test
