// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/host_file_calls.h"

#include <algorithm>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"
#include "io/file/host_file_ops.h"

namespace fslib::hostfs::hostcall {

// Carries out the host file steps with Win32 calls and the open helpers of the win layer. The
// opens throw when they fail; sync_data returns the outcome as a code, which throw_sync_failure
// can raise later, even on another thread.
io::host_file_ptr_t open_read(const std::string& path) { return win::OpenReadOnly(path, false); }

io::host_file_ptr_t open_read_no_write_share(const std::string& path) { return win::OpenReadOnly(path, true); }

bool share_mode_denies_writers() { return true; }

io::host_file_ptr_t open_read_write(const std::string& path) { return win::OpenExisting(path); }

io::host_file_ptr_t open_read_write_no_follow(const std::string& path) { return win::OpenExisting(path); }

io::host_file_ptr_t create_exclusive(const std::string& path) {
  auto file = io::hostfile::create_exclusive(path);
  // An empty result becomes an exception here, so callers get a file or a throw. The error code is
  // given by hand, not taken from GetLastError.
  if (!file) throw exc::win_sys_exc_t("Failed to create or open file [%1].", path, ERROR_FILE_EXISTS);
  return file;
}

io::host_file_ptr_t create_or_open(const std::string& path) { return win::OpenOrCreate(path); }

std::string path_of(const io::host_file_t& file) { return file.GetPath(); }

bool canonical_path(const std::string& path, std::string& canonical) {
  const std::wstring wide = util::utf8_to_wstr(path);
  // Without a buffer the call returns the length needed, terminating null included: 5 for "C:\a",
  // so the buffer below gets 6.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::vector<wchar_t> buffer(needed + 1);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  // On success the length leaves out the null. A length that does not fit means the full path grew
  // between the two calls, for instance through a change of the current directory.
  if (length == 0 || length >= buffer.size()) return false;
  // GetFullPathNameW works on the text alone and succeeds for missing files, so existence needs
  // its own check.
  if (::GetFileAttributesW(buffer.data()) == INVALID_FILE_ATTRIBUTES) return false;
  canonical = util::wstr_to_utf8(std::wstring(buffer.data(), length));
  // One separator, as callers compare canonical paths by their "/" components.
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  return true;
}

int sync_data(io::host_file_t& file) noexcept {
  if (::FlushFileBuffers(file.GetHandle())) return 0;
  const DWORD error = ::GetLastError();
  // Callers read 0 as success, so a failed flush with no last error set still has to return
  // something else.
  return error == 0 ? static_cast<int>(ERROR_GEN_FAILURE) : static_cast<int>(error);
}

// Windows has no hint to start the write-back of a range.
void start_writeback(io::host_file_t&, std::uint64_t, std::uint64_t) noexcept {}

void throw_sync_failure(const std::string& path, int error) {
  throw exc::win_sys_exc_t("Failed to flush file buffers. File: [%1].", path, error);
}

}  // namespace fslib::hostfs::hostcall
