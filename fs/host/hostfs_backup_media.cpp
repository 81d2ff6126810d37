// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_backup_media.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "core/util/readable.h"
#include "fs/host/host_file_calls.h"
#include "fs/host/hostfs_file_wstream.h"
#include "io/file/host_file_ops.h"
#include "io/file/hosted_file_dev.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::hostfs {

namespace {

// Serves backup extents and storage files from plain host files. Random access goes through two
// shared helpers: one opens for read and write and creates a missing file from a size template,
// the other is read-only and needs the file to exist. A new extent comes as a write stream
// instead, and a resize opens the file just for that call. The operation sets keep no handles, so
// the path is all that links one call to the next.
std::shared_ptr<io::file::file_io_dev_t> OpenReadWrite(std::uint64_t size, const std::string& path) {
  return io::file::hosted_file_dev_t::Create(path, false, io::file::EOpenAlways,
                                             std::make_shared<io::file::file_template_t>(size));
}

// EOpenExisting creates nothing, so there is no size template to pass.
std::shared_ptr<io::file::file_io_dev_t> OpenRead(const std::string& path) {
  return io::file::hosted_file_dev_t::Create(path, true, io::file::EOpenExisting, nullptr);
}

}  // namespace

std::shared_ptr<fslib::file_wstream_t> hostfs_backup_media_t::extent_operations_t::CreateExtent(const std::string& path,
                                                                                                std::uint64_t size) {
  return hostfs_file_wstream_t::CreateNew(path, size, true, false);
}

std::uint64_t hostfs_backup_media_t::extent_operations_t::GetExtentSize(const std::string& path) {
  return util::fs_file_size(path);
}

std::shared_ptr<io::file::file_io_dev_t> hostfs_backup_media_t::extent_operations_t::OpenExtent(
    std::uint64_t size, const std::string& path) {
  return OpenReadWrite(size, path);
}

std::shared_ptr<io::file::file_io_dev_t> hostfs_backup_media_t::extent_operations_t::OpenExtent4Read(
    const std::string& path) {
  return OpenRead(path);
}

// Sets the length in either direction: going from 4096 to 1024 bytes cuts 3072, going from 1024 to
// 4096 adds 3072. An equal size returns before the file is opened, so that case needs no write
// access.
void hostfs_backup_media_t::extent_operations_t::ResizeExtent(const std::string& path, std::uint64_t newSize) {
  // Declared outside the try so that the handler can report it; it is still 0 there when reading
  // the size is what failed.
  std::uint64_t currentSize = 0;
  try {
    currentSize = util::fs_file_size(path);
    if (currentSize == newSize) return;
    const std::string current = util::to_str_thousands_or_zero(currentSize);
    const std::string wanted = util::to_str_thousands_or_zero(newSize);
    logging::trace_fail_t trace(
        logging::channels::fs(),
        util::str_format("Truncating file [%1]. Current size: [%2]. New size: [%3].", path, current, wanted));
    const io::host_file_ptr_t file = hostcall::open_read_write(path);
    io::hostfile::set_size(*file, newSize);
    // Reached only when set_size did not throw; otherwise the trace scope ends during unwinding
    // without this message.
    trace.finish_with_message(
        util::str_format("File [%1] truncated. Current size: [%2]. New size: [%3].", path, current, wanted));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to truncate file [%1]. Current size: [%2]. New size: [%3].", path,
                            util::to_str_thousands_or_zero(currentSize), util::to_str_thousands_or_zero(newSize), e);
  }
}

// Storage files open the same way as extents, so the size counts only when the file has to be
// created.
std::shared_ptr<io::file::file_io_dev_t> hostfs_backup_media_t::stg_operations_t::OpenStg(std::uint64_t size,
                                                                                          const std::string& path) {
  return OpenReadWrite(size, path);
}

std::shared_ptr<io::file::file_io_dev_t> hostfs_backup_media_t::stg_operations_t::OpenStg4Read(
    const std::string& path) {
  return OpenRead(path);
}

// Both sets are made up front, and the getters hand out shared ownership, so a caller may keep a
// set after the media is gone.
hostfs_backup_media_t::hostfs_backup_media_t()
    : m_stgOperations(std::make_shared<stg_operations_t>()),
      m_extentOperations(std::make_shared<extent_operations_t>()) {}

std::shared_ptr<fslib::backup_media_t::extent_operations_t> hostfs_backup_media_t::GetExtentOperations() {
  return m_extentOperations;
}

std::shared_ptr<fslib::backup_media_t::stg_operations_t> hostfs_backup_media_t::GetStgOperations() {
  return m_stgOperations;
}

}  // namespace fslib::hostfs
