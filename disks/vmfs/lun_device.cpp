// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/lun_device.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/text_conv.h"
#include "disks/hosted/host_file_io.h"
#include "io/disk/async_io_task.h"
#include "io/filesys/host_file_object.h"

namespace disklib::vmfs_san {

// Serves a LUN from an image file opened read-only. The size is taken once at opening and is not
// refreshed. Reads check alignment, then go through the one file object under a lock; the
// asynchronous read runs the same path inline and turns its outcome into a task notification.
CFileLunDevice::CFileLunDevice(const std::string& path, std::uint32_t ioAlignment)
    : m_path(path), m_alignment(ioAlignment == 0 ? 1 : ioAlignment) {
  try {
    m_file = std::make_shared<filesys::host_file_object_t>(util::utf8_to_wstr(path), true);
    m_size = m_file->GetSize();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open LUN file '%1'.", path, e);
  }
}

CFileLunDevice::~CFileLunDevice() = default;

void CFileLunDevice::Read(void* buffer, std::uint64_t offset, std::uint64_t size) {
  std::uint64_t got = 0;
  try {
    // The constructor raises an alignment of 0 to 1, so the remainder is always defined. With 512,
    // offset 1024 passes but a size of 100 is refused.
    if (offset % m_alignment != 0 || size % m_alignment != 0)
      throw exc::runtime_exc_t("Read of %1 bytes at offset %2 is not aligned to %3 bytes.", size, offset,
                               std::uint64_t{m_alignment});
    {
      std::lock_guard<std::mutex> guard(m_lock);
      got = hosted::ReadFully(*m_file, offset, buffer, size);
    }
    // The range is not compared with m_size beforehand; a read that runs past the end shows up
    // here as a short count.
    if (got != size) throw exc::runtime_exc_t("Short read from LUN file: %1 of %2 bytes.", got, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read %1 bytes at offset %2 from LUN file '%3'.", size, offset, m_path, e);
  }
}

void CFileLunDevice::Write(const void*, std::uint64_t, std::uint64_t) {
  throw exc::runtime_exc_t("Write is not supported by the LUN file device.");
}

void CFileLunDevice::ReadAsync(void* buffer, std::uint64_t offset, std::uint64_t size,
                               const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  try {
    Read(buffer, offset, size);
  } catch (const std::exception& e) {
    task->OnFailed(e);
    return;
  }
  // Told outside the try block, so an exception from the completion itself is not reported to the
  // same task as a failed read.
  task->OnCompleted();
}

lun_opener_t MakeFileLunOpener(std::uint32_t ioAlignment) {
  // The async flag is ignored, since reads of the file device complete inline either way.
  return [ioAlignment](const std::string& path, bool) -> std::shared_ptr<ILunDevice> {
    return std::make_shared<CFileLunDevice>(path, ioAlignment);
  };
}

}  // namespace disklib::vmfs_san
