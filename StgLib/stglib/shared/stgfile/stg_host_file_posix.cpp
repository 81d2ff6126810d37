// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/posix/errno_exc.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"

namespace stglib::shared::hostio {

io::host_file_ptr_t OpenRead(const std::string& path, bool noShareWrite, bool async) {
  return posix::posix_file_t::Open4Read(path, noShareWrite, async);
}

io::host_file_ptr_t OpenReadWrite(const std::string& path) { return posix::posix_file_t::Open4ReadWrite(path); }

io::host_file_ptr_t OpenAlways(const std::string& path) { return posix::posix_file_t::OpenAlways(path); }

io::host_file_ptr_t CreateNew(const std::string& path, std::uint64_t size) {
  return posix::posix_file_t::CreateNew(path, size);
}

io::host_file_ptr_t OpenForLock(const std::string& path) {
  try {
    return posix::posix_file_t::Open4ReadWrite(path);
  } catch (const std::exception&) {
    return posix::posix_file_t::Open4Read(path);
  }
}

std::string PathOf(const io::host_file_t& file) { return file.get_path(); }

std::uint64_t ReadAt(io::host_file_t& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  file.seek(offset);
  const std::int64_t received = file.read(buffer, util::checked_cast<std::int64_t>(size));
  return received < 0 ? 0 : static_cast<std::uint64_t>(received);
}

void WriteAt(io::host_file_t& file, std::uint64_t offset, const void* data, std::uint64_t size) {
  file.seek(offset);
  file.write(util::checked_cast<std::int64_t>(size), data);
}

std::uint64_t SizeOf(io::host_file_t& file) { return file.get_size(); }

void SetSize(io::host_file_t& file, std::uint64_t size) { file.set_size(size); }

void Flush(io::host_file_t& file) { file.flush(); }

int StartWriteback(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) noexcept {
  return file.start_writeback(offset, length);
}

void StartReadahead(io::host_file_t& file, std::uint64_t offset, std::uint64_t length) noexcept {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return;
  (void)::posix_fadvise(file.get_fd(), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

bool RefusesWriteback(int error) { return error == ESPIPE || error == EINVAL || error == ENOSYS; }

void ThrowWritebackFailure(const io::host_file_t& file, std::uint64_t offset, std::uint64_t length, int error) {
  throw posix::errno_exc_t("Failed to start writing [%1] to the disk. Offset: [%2]. Length: [%3].", file.get_path(),
                           util::to_str(offset), util::to_str(length), error);
}

bool IsOpenedReadOnly(const io::host_file_t& file) {
  const int flags = fcntl(file.get_fd(), F_GETFL);
  if (flags == -1) {
    const int error = errno;
    throw posix::errno_exc_t("Failed to lock file [%1].", file.get_path(), error);
  }
  return (flags & O_ACCMODE) == O_RDONLY;
}

bool CloneRange(io::host_file_t& target, std::uint64_t targetOffset, const io::host_file_ptr_t& source,
                std::uint64_t sourceOffset, std::uint64_t length, std::string& refusal) {
  try {
    target.clone_range(targetOffset, source, sourceOffset, length);
    return true;
  } catch (const posix::errno_exc_t& e) {
    // Refusals of a file system that cannot share these blocks at all, as opposed to failures
    // of the request itself.
    const int error = e.get_errno();
    if (error != EOPNOTSUPP && error != EXDEV && error != EINVAL) throw;
    refusal = e.what();
    return false;
  }
}

bool UsesLockTable() { return true; }

bool IsBlockCloningAvailable(const io::host_file_t&) { return true; }

void KeepAlive(io::host_file_t&) {}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) throw posix::errno_exc_t("Failed to open folder [%1] to sync it.", folder, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) throw posix::errno_exc_t("Failed to sync folder [%1].", folder, error);
}

}  // namespace stglib::shared::hostio
