// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/host_file_ops.h"

#include <algorithm>
#include <cstdint>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/win/impersonation.h"
#include "core/win/sparse_file.h"
#include "core/win/windows_api.h"
#include "logging/context/common_lib_ctx.h"

namespace io::hostfile {
namespace {
// The Windows file moves at most 32-bit counts; larger transfers go in
// pieces of this size.
constexpr std::uint64_t kPiece = 1u << 30;
}  // namespace

host_file_ptr_t open_read(const util::str_t& path) { return win::OpenReadOnly(path.wstr(), false); }

host_file_ptr_t open_read_write(const util::str_t& path) { return win::OpenExisting(path.wstr(), false); }

host_file_ptr_t open_always(const util::str_t& path) { return win::OpenOrCreate(path.wstr()); }

host_file_ptr_t create_exclusive(const std::string& path) {
  const util::str_t text(path);
  CCommonLibCtx::Instance()->CheckFilesAccess(text.wstr());
  // On a share the file is made under the share's account, as every open of
  // the Windows file is; the session ends on this thread with the call.
  const auto session = win::GetImpersonationSession(text.wstr());
  const HANDLE handle = ::CreateFileW(text.wstr().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return nullptr;
    throw exc::win_sys_exc_t("Failed to create or open file [%1].", path, static_cast<std::int32_t>(error));
  }
  try {
    return win::Attach(handle, text.wstr());
  } catch (...) {
    ::CloseHandle(handle);
    throw;
  }
}

host_file_ptr_t open_read_no_cache(const util::str_t& path) {
  return win::OpenReadOnlyUnbuffered(path.wstr(), false);
}

host_file_ptr_t open_write_no_cache(const util::str_t& path) {
  return win::OpenExistingUnbuffered(path.wstr(), false);
}

std::uint64_t read(host_file_t& file, void* buffer, std::uint64_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const auto piece = static_cast<std::uint32_t>(std::min(size - done, kPiece));
    const std::uint32_t got = file.Read(bytes + done, piece);
    done += got;
    if (got == 0) break;
  }
  return done;
}

void write(host_file_t& file, const void* buffer, std::uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  for (std::uint64_t done = 0; done < size;) {
    const auto piece = static_cast<std::uint32_t>(std::min(size - done, kPiece));
    file.Write(bytes + done, piece);
    done += piece;
  }
}

std::uint64_t seek(host_file_t& file, std::int64_t distance, int method) {
  switch (method) {
    case 0:
      return file.Seek(static_cast<std::uint64_t>(distance));
    case 1:
      return file.SeekFromCurrent(distance);
    default:
      return file.SeekFromEnd(distance);
  }
}

std::uint64_t tell(host_file_t& file) { return file.GetPosition(); }

std::uint64_t size(host_file_t& file) { return file.GetSize(); }

void set_size(host_file_t& file, std::uint64_t size) {
  // The Windows file leaves its pointer at the new end; the Linux build's
  // keeps it where it was, and callers rely on that.
  const std::uint64_t position = file.GetPosition();
  file.SetSize(size);
  file.Seek(position);
}

void flush(host_file_t& file) { file.Flush(); }

void zero_data(const host_file_ptr_t& file, std::uint64_t offset, std::uint64_t length) {
  // File offsets are signed 64-bit numbers to the system.
  constexpr std::uint64_t kLargestEnd = static_cast<std::uint64_t>(INT64_MAX);
  if (offset > kLargestEnd || length > kLargestEnd - offset) {
    throw exc::runtime_exc_t("Zero range ends past the largest file offset. File: [%1], offset: %2, length: %3.",
                             file->GetPath(), offset, length);
  }
  // The zero-data request only zeroes inside the file; the part of the range
  // past the end is made by growing the file, which reads as zeroes, so the
  // call leaves every byte it was asked for, as a write would.
  if (length == 0) return;
  const std::uint64_t end = offset + length;
  const std::uint64_t current = size(*file);
  if (offset < current) win::SetZeroData(file, offset, std::min(end, current) - offset);
  if (end > current) set_size(*file, end);
}

bool reads_to_task() { return true; }

void read_async(host_file_t& file, std::uint64_t offset, void* buffer, std::uint32_t length,
                const std::shared_ptr<io_async_task_t>& task) {
  file.ReadAsync(buffer, length, offset, task);
}

}  // namespace io::hostfile
