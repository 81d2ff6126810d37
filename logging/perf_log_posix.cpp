// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "core/posix/temp_folder.h"
#include "core/util/fs_dirs.h"
#include "logging/perf_log.h"

namespace perf::platform {

// Supplies the Linux side of the log writer's platform calls: clock, thread id, folders and file
// access. A log file is opened once at its end, and each append then continues from the position
// the last write left.
std::int64_t Ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widening before multiplying keeps the product in 64 bits: 5 s and 250 ns give 5000000250.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::uint64_t TicksPerSecond() {
  timespec resolution{};
  clock_getres(CLOCK_MONOTONIC, &resolution);
  const double seconds = static_cast<double>(resolution.tv_sec) + static_cast<double>(resolution.tv_nsec) * 1e-9;
  return seconds > 0 ? static_cast<std::uint64_t>(1.0 / seconds) : std::uint64_t{0};
}

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(pthread_self()); }

// Folders inside the product's temporary folder are kept private; others
// are made as the file-system helpers make them.
void CreateFolders(const std::string& folder) {
  if (posix::is_in_temp_folder(folder) || folder + "/" == posix::get_temp_folder()) {
    posix::create_private_folders(folder);
    return;
  }
  util::fs_create_directory_path(folder);
}

std::string TempFilePath(const std::string& name) { return posix::get_temp_file_path(name); }

io::host_file_ptr_t OpenForAppend(const std::string& path) {
  const int fd = ::open64(path.c_str(), O_RDWR | O_CREAT | posix::temp_open_flags(path), 0666);
  if (fd == -1) {
    // Building the exception may change errno, so it is copied first.
    const int error = errno;
    throw posix::errno_exc_t("POSIX: Failed to create or open file [%1].", path, error);
  }
  posix::posix_file_ptr_t file = posix::posix_file_t::Attach(fd, util::str_t(path), true);
  // O_CREAT without O_TRUNC keeps earlier records, and the new file position starts at 0; without
  // this seek they would be overwritten.
  file->seek_end(0);
  return file;
}

void AppendAndFlush(io::host_file_t& file, const void* data, std::size_t size) {
  file.write(static_cast<std::int64_t>(size), data);
  file.flush();
}

bool IsFileInUse(const std::exception&) { return false; }

bool IsDiskFull(const std::exception&) { return false; }

}  // namespace perf::platform
