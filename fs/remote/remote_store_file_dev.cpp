// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/remote/remote_store_file_dev.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/readable.h"

namespace fslib {
namespace {

using io::file::EFileCreateMode;

// Opens or creates a file on a remote store and refuses when the store lacks room.
// OpenStoreFileDevice picks the read-only or the writable route; the writable one asks whether the
// file exists, may remove it, then checks free space and creates it. ChkCanGrow uses the same
// check for a device that is already open. Failures gain a line at each level they pass, so a
// refusal during creation carries the texts of both the space check and the open.
io::file::file_io_dev_ptr_t OpenStoreFileReadOnly(const remote_store_file_t& file, EFileCreateMode disposition) {
  if (disposition != io::file::EOpenExisting) {
    throw exc::runtime_exc_t("Unsupported disposition mode for read-only file access.");
  }
  return file.OpenForRead();
}

io::file::file_io_dev_ptr_t OpenStoreFileWritable(const remote_store_file_t& file, EFileCreateMode disposition,
                                         const io::file::file_template_ptr_t& fileTemplate) {
  if (file.Exists()) {
    if (disposition == io::file::ECreateNew) {
      throw exc::runtime_exc_t(util::str_format("File already exists. File path: [%1]. Disposition mode: [%2].",
                                                file.PathText(), io::file::to_str(io::file::ECreateNew)));
    }
    if (disposition != io::file::ECreateAlways) return file.OpenForWrite();
    // Removal comes first, so the space check below asks the store after the old file is gone.
    file.Remove();
  }
  const std::uint64_t size = fileTemplate ? fileTemplate->GetSize() : 0;
  // A size of 0 fits any free amount, but the store is still asked, so one that cannot be reached
  // fails here before Create.
  CheckStoreFreeSpace(file, size);
  return file.Create(size);
}

}  // namespace

std::uint64_t CheckStoreFreeSpace(const remote_store_place_t& place, std::uint64_t requested,
                                  std::uint64_t* available) {
  try {
    const std::uint64_t free = place.FreeSpace();
    // Stored before the comparison, so the caller has the figure even when the request is refused.
    // If FreeSpace throws, the caller's value stays as it was.
    if (available) *available = free;
    // A request equal to the free space passes: with 100 bytes free, 100 is accepted and 101
    // refused.
    if (free < requested) {
      throw exc::runtime_exc_t(
          util::str_format("Insufficient disk space. Folder: [%1]. Requested space: [%2]. Available free space: [%3].",
                           place.PathText(), util::to_str_thousands_or_zero(requested), util::to_str_thousands_or_zero(free)),
          kDiskFullCode);
    }
    return free;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Insufficient disk space. Cannot create file [%1]. Required disk space [%2].",
                            place.PathText(), util::to_str(requested), e);
  }
}

void remote_store_file_dev_t::ChkCanGrow(std::uint64_t newSize) {
  const std::uint64_t current = GetSize();
  // This return also keeps the subtraction below from wrapping. Growing from 100 to 130 bytes asks
  // the store for 30, not 130.
  if (newSize <= current) return;
  std::uint64_t available = 0;
  try {
    CheckStoreFreeSpace(*this, newSize - current, &available);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Insufficient disk space. Cannot store data in backup file [%1]. Current size: [%2]. Required size: [%3]. "
        "Free space available: [%4].",
        PathText(), util::to_str(current), util::to_str(newSize), util::to_str(available), e);
  }
}

io::file::file_io_dev_ptr_t OpenStoreFileDevice(const remote_store_file_t& file, bool readOnly,
                                                EFileCreateMode disposition,
                                                const io::file::file_template_ptr_t& fileTemplate) {
  try {
    return readOnly ? OpenStoreFileReadOnly(file, disposition) : OpenStoreFileWritable(file, disposition, fileTemplate);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to create file. File path: [%1]. Read only mode: [%2]. Disposition mode: [%3]. Template parameters: "
        "[%4].",
        file.PathText(), readOnly ? "true" : "false", io::file::to_str(disposition), io::file::to_str(fileTemplate),
        e);
  }
}

}  // namespace fslib
