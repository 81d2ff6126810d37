// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs_backup_media.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/fs/nfs_dir.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/fs/nfs_fs_operations.h"
#include "nfs/fs/nfs_streams.h"

namespace fslib::nfs {

namespace {

// Adapts NFS files to the device, storage and extent interfaces that the backup engine works with.
// The operations classes parse a path string and pass it on, and every device, for storages and
// extents alike, comes from CreateNfsFileDevice, which decides between opening, replacing and
// creating. A device then turns positioned NFS calls into sequential ones by keeping its own
// offset, so reads, writes and seeks on one device share that offset. Free space is checked
// through CheckNfsFreeSpace both before a file is created and when a caller asks whether a file
// may grow.
constexpr std::int32_t kDiskFull = 112;

}  // namespace

nfs_file_dev_t::nfs_file_dev_t(std::shared_ptr<::nfs::CNfsFileEx> file, std::shared_ptr<::nfs::CNfsViPath> path)
    : m_file(std::move(file)), m_path(std::move(path)) {}

// Advances by the count the file returned, not by the count asked for, so a short read leaves the
// position right after the last byte delivered: at position 100, a request for 50 that yields 20
// ends at 120.
std::uint64_t nfs_file_dev_t::Read(void* buffer, std::uint64_t size) {
  const std::uint64_t read = m_file->Read(m_position, buffer, size);
  m_position += read;
  return read;
}

std::uint64_t nfs_file_dev_t::Write(const void* buffer, std::uint64_t size) {
  // The size comes before the buffer here, the reverse of the order in the Read call above.
  const std::uint64_t written = m_file->Write(m_position, size, buffer);
  m_position += written;
  return written;
}

// Sets the position without touching the file, except that a seek from the end needs GetSize. The
// distance is cast to unsigned, so a negative one from the current position works by wrap-around:
// 100 with -30 gives 70. From the end the distance is subtracted, so a size of 100 with distance
// 10 gives 90, and a positive distance moves back.
std::uint64_t nfs_file_dev_t::Seek(std::int64_t distance, std::int32_t method) {
  switch (method) {
    case kFromBegin:
      return m_position = static_cast<std::uint64_t>(distance);
    case kFromCurrent:
      return m_position += static_cast<std::uint64_t>(distance);
    case kFromEnd:
      return m_position = GetSize() - static_cast<std::uint64_t>(distance);
    default:
      throw exc::runtime_exc_t(
          util::str_format("Invalid move method: [%1]. File path: [%2].", method, m_path->GetDescription()));
  }
}

void nfs_file_dev_t::Flush() { m_file->Flush(0, 0); }

// A writable file can change size while open, so its size is asked for anew on each call. Seek
// from the end and ChkCanGrow both depend on this value.
std::uint64_t nfs_file_dev_t::GetSize() { return m_file->IsReadOnly() ? m_file->GetCachedSize() : m_file->GetSize(); }

// Checks only and reserves nothing: the file keeps its size, and returning normally means that the
// share reported enough room at that moment. Only the growth is requested, so going from 100 to
// 150 bytes asks for 50.
void nfs_file_dev_t::ChkCanGrow(std::uint64_t newSize) {
  const std::uint64_t current = GetSize();
  if (newSize <= current) return;
  std::uint64_t available = 0;
  try {
    available = CheckNfsFreeSpace(m_path, newSize - current);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Insufficient disk space. Cannot store data in backup file [%1]. Current size: [%2]. Required size: [%3]. "
        "Free space available: [%4].",
        m_path->GetDescription(), current, newSize, available, e);
  }
}

// Asks the share on every call, even for zero bytes. Free space equal to the request is enough, as
// only a smaller value throws. That exception is raised inside the try, so it passes through the
// same handler as a failed query and gains the path and the requested size.
std::uint64_t CheckNfsFreeSpace(const std::shared_ptr<::nfs::CNfsViPath>& path, std::uint64_t required) {
  try {
    const auto space = ::nfs::GetNfsFreeSpace(path->GetHost(), path->GetMount());
    const std::uint64_t available = space->GetAvailableBytes();
    if (available < required)
      throw exc::runtime_exc_t(
          util::str_format("Insufficient disk space. Folder: [%1]. Requested space: [%2]. Available free space: [%3].",
                           path->GetDescription(), util::to_str_thousands(required),
                           util::to_str_thousands(available)),
          kDiskFull);
    return available;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].",
                            path->GetDescription(), required, e);
  }
}

io::file::file_io_dev_ptr_t CreateNfsFileDevice(const std::shared_ptr<::nfs::CNfsViPath>& path, bool readOnly,
                                                io::file::EFileCreateMode disposition,
                                                const io::file::file_template_ptr_t& fileTemplate) {
  try {
    // Stays null until a file is opened; a null pointer after the existence check is what leads to
    // creation below.
    std::shared_ptr<::nfs::CNfsFileEx> file;
    if (readOnly) {
      if (disposition != io::file::EOpenExisting)
        throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
      file = ::nfs::OpenNfsFileByPath(path, true);
    } else {
      // An existing file is refused for ECreateNew, deleted for ECreateAlways and opened as it is
      // for the other modes. After the delete the pointer is still null, so ECreateAlways goes on
      // to the same creation step as a missing file.
      if (::nfs::IsNfsFileExist(path)) {
        if (disposition == io::file::ECreateNew)
          throw exc::runtime_exc_t(util::str_format("File already exists. File path: [%1]. Disposition mode: [%2].",
                                                    path->GetDescription(), io::file::to_str(disposition)));
        if (disposition == io::file::ECreateAlways)
          ::nfs::DeleteNfsFileByPath(path);
        else
          file = ::nfs::OpenNfsFileByPath(path, false);
      }
      if (!file) {
        // The template matters only on this path: an existing file that was opened keeps its own
        // size. Without a template the new file is empty.
        const std::uint64_t size = fileTemplate ? fileTemplate->GetSize() : 0;
        // Must come before the creation, so that a full share is reported without leaving a new
        // file behind. With ECreateAlways the old file is already gone by now.
        CheckNfsFreeSpace(path, size);
        file = ::nfs::CreateNfsFileByPath(path);
        file->SetSize(size);
      }
    }
    return std::make_shared<nfs_file_dev_t>(file, path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template parameters: "
        "[%4].",
        path->GetDescription(), readOnly ? "true" : "false", io::file::to_str(disposition),
        io::file::to_str(fileTemplate), e);
  }
}

// The size applies only when the file is missing. With EOpenAlways an existing storage is opened
// with its contents and size unchanged.
io::file::file_io_dev_ptr_t nfs_stg_operations_t::OpenStg(std::uint64_t size, const std::string& path) {
  return CreateNfsFileDevice(::nfs::ParseNfsViPath(path), false, io::file::EOpenAlways,
                             std::make_shared<io::file::file_template_t>(size));
}

io::file::file_io_dev_ptr_t nfs_stg_operations_t::OpenStg4Read(const std::string& path) {
  return CreateNfsFileDevice(::nfs::ParseNfsViPath(path), true, io::file::EOpenExisting, nullptr);
}

file_wstream_ptr_t nfs_extent_operations_t::CreateExtent(const std::string& path, std::uint64_t size) {
  return CreateNfsFileWStreamOfSize(::nfs::ParseNfsViPath(path), size);
}

std::uint64_t nfs_extent_operations_t::GetExtentSize(const std::string& path) {
  return ::nfs::GetNfsFileSizeByPath(::nfs::ParseNfsViPath(path));
}

// Extents are opened just as storages are, so a change to OpenStg changes this too. The operations
// object holds no state, which is why a temporary one will do.
io::file::file_io_dev_ptr_t nfs_extent_operations_t::OpenExtent(std::uint64_t size, const std::string& path) {
  return nfs_stg_operations_t().OpenStg(size, path);
}

io::file::file_io_dev_ptr_t nfs_extent_operations_t::OpenExtent4Read(const std::string& path) {
  return nfs_stg_operations_t().OpenStg4Read(path);
}

void nfs_extent_operations_t::ResizeExtent(const std::string& path, std::uint64_t newSize) {
  // Declared outside the try so that the handler can print it; it is still 0 there if the size
  // query itself failed.
  std::uint64_t current = 0;
  try {
    current = GetExtentSize(path);
    // Leaves before the trace scope exists, so an unchanged size is not logged as a truncation
    // either.
    if (current == newSize) return;
    logging::trace_fail_t scope(logging::channels::nfs(),
                                util::str_format("Truncating file [%1]. Current size: [%2]. New size: [%3].", path,
                                                 util::to_str_thousands(current), util::to_str_thousands(newSize)));
    ::nfs::OpenNfsFileByPath(::nfs::ParseNfsViPath(path), false)->SetSize(newSize);
    scope.finish_with_message(util::str_format("File [%1] truncated. Current size: [%2]. New size: [%3].", path,
                                               util::to_str_thousands(current), util::to_str_thousands(newSize)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to truncate file [%1]. Current size: [%2]. New size: [%3].", path, current,
                            newSize, e);
  }
}

// Both operation objects are made once and shared: each getter hands out the same instance on
// every call.
nfs_backup_media_t::nfs_backup_media_t()
    : m_stgs(std::make_shared<nfs_stg_operations_t>()), m_extents(std::make_shared<nfs_extent_operations_t>()) {}

}  // namespace fslib::nfs
