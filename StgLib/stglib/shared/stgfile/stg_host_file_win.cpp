// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"

#include <algorithm>

#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "core/util/str_t.h"
#include "core/util/win_module.h"
#include "core/win/sparse_file.h"
#include "core/win/volume_info.h"
#include "core/win/windows_api.h"
#include "logging/channels.h"

namespace stglib::shared::hostio {

namespace {

// The most one system read or write moves.
constexpr std::uint64_t kPiece = 1u << 30;
constexpr std::int32_t kNotSupported = 50;
// FileAccessInformation of the native query: the access the handle was opened with.
constexpr int kFileAccessInformation = 8;

struct io_status_block_t {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using nt_query_information_file_t = LONG(WINAPI*)(HANDLE, io_status_block_t*, void*, ULONG, int);

bool IsSparse(const io::host_file_t& file, const char* failure) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(file.GetHandle(), &info)) {
    throw exc::win_sys_exc_t(failure, file.GetPath(), static_cast<std::int32_t>(::GetLastError()));
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
}

}  // namespace

io::host_file_ptr_t OpenRead(const std::string& path, bool noShareWrite, bool async) {
  if (async) return win::OpenReadOnly(util::str_t(path).wstr(), true);
  return win::OpenReadOnly(path, noShareWrite);
}

io::host_file_ptr_t OpenReadWrite(const std::string& path) { return win::OpenExisting(path); }

io::host_file_ptr_t OpenAlways(const std::string& path) { return win::OpenOrCreate(path); }

io::host_file_ptr_t CreateNew(const std::string& path, std::uint64_t size) { return win::Create(path, size); }

io::host_file_ptr_t OpenForLock(const std::string& path) {
  const std::wstring wide = util::str_t(path).wstr();
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw exc::win_sys_exc_t("Failed to open file [%1].", path, static_cast<std::int32_t>(::GetLastError()));
  }
  return win::Attach(handle, path);
}

std::string PathOf(const io::host_file_t& file) { return file.GetPath(); }

std::uint64_t ReadAt(io::host_file_t& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  file.Seek(offset);
  auto* at = static_cast<char*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint32_t got = file.Read(at + done, static_cast<std::uint32_t>(std::min(size - done, kPiece)));
    if (got == 0) break;
    done += got;
  }
  return done;
}

void WriteAt(io::host_file_t& file, std::uint64_t offset, const void* data, std::uint64_t size) {
  file.Seek(offset);
  const auto* at = static_cast<const char*>(data);
  for (std::uint64_t done = 0; done < size;) {
    const auto piece = static_cast<std::uint32_t>(std::min(size - done, kPiece));
    file.Write(at + done, piece);
    done += piece;
  }
}

std::uint64_t SizeOf(io::host_file_t& file) { return file.GetSize(); }

void SetSize(io::host_file_t& file, std::uint64_t size) { file.SetSize(size); }

void Flush(io::host_file_t& file) { file.Flush(); }

int StartWriteback(io::host_file_t&, std::uint64_t, std::uint64_t) noexcept { return 0; }

void StartReadahead(io::host_file_t&, std::uint64_t, std::uint64_t) noexcept {}

bool RefusesWriteback(int) { return false; }

void ThrowWritebackFailure(const io::host_file_t& file, std::uint64_t offset, std::uint64_t length, int error) {
  throw exc::win_sys_exc_t("Failed to start writing [%1] to the disk. Offset: [%2]. Length: [%3].", file.GetPath(),
                           util::to_str(offset), util::to_str(length), static_cast<std::int32_t>(error));
}

bool IsOpenedReadOnly(const io::host_file_t& file) {
  const win::win_module_t ntdll(L"ntdll.dll");
  const auto call = ntdll.GetProc<nt_query_information_file_t>("NtQueryInformationFile");
  io_status_block_t status = {};
  ACCESS_MASK access = 0;
  const LONG result = call(file.GetHandle(), &status, &access, sizeof(access), kFileAccessInformation);
  if (result != 0) {
    throw exc::win_sys_exc_t("Failed to lock file [%1].", file.GetPath(), static_cast<std::int32_t>(result));
  }
  return (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0;
}

bool CloneRange(io::host_file_t& target, std::uint64_t targetOffset, const io::host_file_ptr_t& source,
                std::uint64_t sourceOffset, std::uint64_t length, std::string& refusal) {
  bool markedSparse = false;
  for (;;) {
    try {
      target.DuplicateExtent(targetOffset, source, sourceOffset, length);
      return true;
    } catch (const exc::win_sys_exc_t& e) {
      if (e.get_code() != kNotSupported) throw;
      // The volume refuses clones from a sparse file into one that is not: once marked, once more.
      if (!markedSparse && IsSparse(*source, "Failed to check whether source file is sparse. Path: %1") &&
          !IsSparse(target, "Failed to check whether target file is sparse. Path: %1")) {
        logging::channels::stg().info(
            util::str_format("Marking storage file [%1] as sparse due to the sparse source file [%2]", target.GetPath(),
                             source->GetPath()));
        win::SetSparse(target.GetHandle());
        markedSparse = true;
        continue;
      }
      refusal = e.what();
      return false;
    }
  }
}

bool UsesLockTable() { return false; }

bool IsBlockCloningAvailable(const io::host_file_t& file) {
  if (!win::IsBlockCloningAvailable(file.GetPathObject().wstr())) return false;
  logging::channels::stg().info("ReFs block cloning is available");
  return true;
}

void KeepAlive(io::host_file_t& file) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(file.GetHandle(), &info)) {
    throw exc::win_sys_exc_t("Failed to get file information. Path: %1", file.GetPath(),
                             static_cast<std::int32_t>(::GetLastError()));
  }
}

// A rename is durable once the system has it; a folder cannot be flushed here.
void SyncFolder(const std::string&) {}

}  // namespace stglib::shared::hostio
