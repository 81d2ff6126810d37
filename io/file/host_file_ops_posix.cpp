// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/host_file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "core/posix/temp_folder.h"
#include "core/util/checked_cast.h"
#include "logging/context/common_lib_ctx.h"

namespace io::hostfile {

host_file_ptr_t open_read(const util::str_t& path) { return posix::posix_file_t::Open4Read(path); }

host_file_ptr_t open_read_write(const util::str_t& path) { return posix::posix_file_t::Open4ReadWrite(path); }

host_file_ptr_t open_always(const util::str_t& path) { return posix::posix_file_t::OpenAlways(path); }

host_file_ptr_t create_exclusive(const std::string& path) {
  const util::str_t text(path);
  CCommonLibCtx::Instance()->CheckFilesAccess(text.wstr());
  const int fd = ::open64(path.c_str(), O_RDWR | O_CREAT | O_EXCL | posix::temp_open_flags(path), 0666);
  if (fd == -1) {
    const int error = errno;
    if (error == EEXIST) return nullptr;
    throw posix::errno_exc_t("POSIX: Failed to create or open file [%1].", path, error);
  }
  try {
    return posix::posix_file_t::Attach(fd, text, false);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

host_file_ptr_t open_read_no_cache(const util::str_t& path) {
  return posix::posix_file_t::Open4ReadWithoutCache(path, false);
}

host_file_ptr_t open_write_no_cache(const util::str_t& path) {
  return posix::posix_file_t::Open4WriteWithoutCache(path);
}

std::uint64_t read(host_file_t& file, void* buffer, std::uint64_t size) {
  return static_cast<std::uint64_t>(file.read(buffer, util::checked_cast<std::int64_t>(size)));
}

void write(host_file_t& file, const void* buffer, std::uint64_t size) {
  file.write(util::checked_cast<std::int64_t>(size), buffer);
}

std::uint64_t seek(host_file_t& file, std::int64_t distance, int method) {
  switch (method) {
    case 0:
      return file.seek(static_cast<std::uint64_t>(distance));
    case 1:
      return file.seek_cur(distance);
    default:
      return file.seek_end(distance);
  }
}

std::uint64_t tell(host_file_t& file) { return file.tell(); }

std::uint64_t size(host_file_t& file) { return file.get_size(); }

void set_size(host_file_t& file, std::uint64_t size) { file.set_size(size); }

void flush(host_file_t& file) { file.flush(); }

void zero_data(const host_file_ptr_t& file, std::uint64_t offset, std::uint64_t length) {
  posix::posix_file_t::SparseFileSetZeroData(file, offset, length);
}

bool reads_to_task() { return false; }

void read_async(host_file_t&, std::uint64_t, void*, std::uint32_t, const std::shared_ptr<io_async_task_t>&) {
  throw exc::runtime_exc_t("Asynchronous reads are done by the caller in this build.");
}

}  // namespace io::hostfile
