// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>

#include "core/exc/win_sys_exc.h"
#include "core/util/fs_dirs.h"
#include "core/util/str_t.h"
#include "core/win/filesys.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"
#include "logging/perf_log.h"

namespace perf::platform {

// Gives the performance log its Windows primitives: clock, thread id, paths, appending to a file
// and telling write errors apart. Ticks and TicksPerSecond read the same performance counter, so a
// tick difference divided by that frequency gives seconds. A file comes from OpenForAppend, which
// leaves the position at the end, and AppendAndFlush then writes from where the position stands.
std::int64_t Ticks() {
  LARGE_INTEGER now = {};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::uint64_t TicksPerSecond() {
  LARGE_INTEGER frequency = {};
  // A result of 0 means there is no usable frequency, so test it before dividing.
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
  return static_cast<std::uint64_t>(frequency.QuadPart);
}

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(GetCurrentThreadId()); }

void CreateFolders(const std::string& folder) { util::fs_create_directory_path(folder); }

std::string TempFilePath(const std::string& name) {
  return util::str_t(util::filesys::GetTempPath()).str() + name;
}

io::host_file_ptr_t OpenForAppend(const std::string& path) {
  win::win_file_ptr_t file = win::OpenOrCreate(path, true);
  file->SeekFromEnd(0);
  return file;
}

void AppendAndFlush(io::host_file_t& file, const void* data, std::size_t size) {
  // One write takes a 32-bit size.
  constexpr std::size_t kLargestWrite = 0x7fffffff;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t done = 0; done < size;) {
    // 5,000,000,000 bytes go out as two parts of 2,147,483,647 and one of 705,032,706; a size of 0
    // just flushes.
    const std::size_t part = std::min(size - done, kLargestWrite);
    file.Write(bytes + done, static_cast<std::uint32_t>(part));
    done += part;
  }
  file.Flush();
}

namespace {
// An exception of another type gives false, whatever its message says.
bool HasCode(const std::exception& e, std::int32_t code) {
  const auto* system = dynamic_cast<const exc::win_sys_exc_t*>(&e);
  return system != nullptr && system->get_code() == code;
}
}  // namespace

bool IsFileInUse(const std::exception& e) { return HasCode(e, ERROR_SHARING_VIOLATION); }

bool IsDiskFull(const std::exception& e) { return HasCode(e, ERROR_DISK_FULL); }

}  // namespace perf::platform
