// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

// For tests that run a client in a process of their own (a death test in
// the "threadsafe" style, which starts the test program again for it): its
// peak memory is its own, and a stop event it signals cannot be reset for
// the tests after it.
namespace clouddtest {

// A field of /proc/self/status ("VmHWM", "VmSize") in bytes; 0 if missing.
inline std::uint64_t ProcStatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

struct bounded_run_t {
  std::string failure;  // "no failure", or "failure: " and the what() text
  std::uint64_t peakGrowth = 0;
};

// Caps the address space at what is mapped now plus `room`, so that a fault
// that grows memory fails an allocation in this process instead of taking
// the machine's memory, then runs `operation` and tells how much the peak
// resident memory grew meanwhile. Threads and peers the operation needs are
// started before: a new thread needs room for its stack.
inline bounded_run_t RunMemoryBounded(std::uint64_t room, const std::function<void()>& operation) {
  // On a loaded machine threads meet on the allocator's lock more often, and
  // each meeting may open a new malloc arena, 64 MiB of address space that
  // the cap counts: threads share the arenas that exist instead.
  ::mallopt(M_ARENA_MAX, 1);
  const std::uint64_t before = ProcStatusBytes("VmHWM");
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = ProcStatusBytes("VmSize") + room;
  ::setrlimit(RLIMIT_AS, &limit);
  bounded_run_t run{"no failure"};
  try {
    operation();
  } catch (const std::exception& e) {
    run.failure = std::string("failure: ") + e.what();
  }
  run.peakGrowth = ProcStatusBytes("VmHWM") - before;
  return run;
}

// Ends the process that a death test started: its report on standard error
// (where the test's pattern looks) and status 0, or 3 when `ok` is false.
// Nothing is destroyed on the way out: the HTTP library's threads may still
// be running.
[[noreturn]] inline void EndOwnProcess(const std::string& report, bool ok) {
  std::cerr << report << std::endl;
  std::_Exit(ok ? 0 : 3);
}

}  // namespace clouddtest
