// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/sparse_file.h"

#include <atomic>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "core/win/windows_api.h"

#include <winioctl.h>

namespace win {

namespace {

constexpr DWORD kDuplicateExtentsToFile = 0x98344;
constexpr std::uint32_t kCloneRetries = 5;
constexpr std::uint32_t kSourceTouchBytes = 1024;
constexpr DWORD kVolumeBufferChars = 261;

int SystemDeviceIoControl(handle_t file, std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                          std::uint32_t outputSize, std::uint32_t* returned) {
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(file, code, const_cast<void*>(input), inputSize, output, outputSize, &got, nullptr);
  if (returned) *returned = got;
  return ok ? 1 : 0;
}

std::atomic<device_io_control_call_t> g_deviceIoControl{&SystemDeviceIoControl};

std::int32_t LastError() { return static_cast<std::int32_t>(::GetLastError()); }

#pragma pack(push, 1)
struct duplicate_extents_data_t {
  std::uint64_t fileHandle;
  std::uint64_t sourceOffset;
  std::uint64_t targetOffset;
  std::uint64_t byteCount;
};
struct zero_data_information_t {
  std::uint64_t fileOffset;
  std::uint64_t beyondFinalZero;
};
#pragma pack(pop)
static_assert(sizeof(duplicate_extents_data_t) == 32);
static_assert(sizeof(zero_data_information_t) == 16);

struct io_status_block_t {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using nt_set_information_file_t = LONG(NTAPI*)(HANDLE, io_status_block_t*, void*, ULONG, int);
constexpr int kFileEndOfFileInformation = 20;

}  // namespace

device_io_control_call_t set_device_io_control_call(device_io_control_call_t call) {
  return g_deviceIoControl.exchange(call ? call : &SystemDeviceIoControl);
}

int DeviceIoControlCall(handle_t file, std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                        std::uint32_t outputSize, std::uint32_t* returned) {
  return g_deviceIoControl.load()(file, code, input, inputSize, output, outputSize, returned);
}

bool IsSparseSupported(const std::string& path) {
  const std::wstring wide = util::utf8_to_wstr(path);
  std::vector<wchar_t> volume(kVolumeBufferChars);
  if (!::GetVolumePathNameW(wide.c_str(), volume.data(), kVolumeBufferChars)) {
    throw exc::win_sys_exc_t(
        "Failed to check support for sparse files: Failed to retrieve volume path for file '%1'", path, LastError());
  }
  std::vector<wchar_t> name(kVolumeBufferChars);
  std::vector<wchar_t> fileSystem(kVolumeBufferChars);
  DWORD flags = 0;
  if (!::GetVolumeInformationW(volume.data(), name.data(), kVolumeBufferChars, nullptr, nullptr, &flags,
                               fileSystem.data(), kVolumeBufferChars)) {
    throw exc::win_sys_exc_t("Failed to check support for sparse files: Failed to retrieve volume information",
                             LastError());
  }
  return (flags & FILE_SUPPORTS_SPARSE_FILES) != 0;
}

void SetSparse(handle_t file) {
  const unsigned char request = 1;
  if (!DeviceIoControlCall(file, FSCTL_SET_SPARSE, &request, sizeof(request), nullptr, 0, nullptr)) {
    throw exc::win_sys_exc_t("Can't set new value (%1) of file sparse attribute", "true", LastError());
  }
}

void SetZeroData(const win_file_ptr_t& file, std::uint64_t offset, std::uint64_t length) {
  const win_file_ptr_t held = file;
  const zero_data_information_t request{offset, offset + length};
  if (!DeviceIoControlCall(held->GetHandle(), FSCTL_SET_ZERO_DATA, &request, sizeof(request), nullptr, 0, nullptr)) {
    throw exc::win_sys_exc_t("Sparse file: Failed to set zero data in file", LastError());
  }
}

void SetEndOfFileNt(handle_t file, std::uint64_t size) {
  const win_module_t ntdll(L"ntdll.dll");
  const auto call = ntdll.GetProc<nt_set_information_file_t>("NtSetInformationFile");
  io_status_block_t status = {};
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const LONG result = call(file, &status, &end, sizeof(end), kFileEndOfFileInformation);
  if (result != 0) {
    throw exc::CNtStatusExc("Failed to set end of file to %1.", util::to_str(size), static_cast<std::uint32_t>(result));
  }
}

void win_file_t::DuplicateExtent(std::uint64_t targetOffset, const win_file_ptr_t& source, std::uint64_t sourceOffset,
                                 std::uint64_t size) {
  const auto values = [&](const std::string& format, std::uint32_t attempt) {
    return util::str_format(format, util::to_str(attempt), util::to_str(kCloneRetries), GetPath(), source->GetPath(),
                            util::to_str(targetOffset), util::to_str(sourceOffset), util::to_str(size));
  };
  const auto failure = [&](std::int32_t code) {
    exc::win_sys_exc_t error(
        util::str_format("Failed to duplicate extent. Target file: %1, Source file: %2, TgtOffset: %3, SrcOffset: %4, "
                         "DataSize: %5",
                         GetPath(), source->GetPath(), util::to_str(targetOffset), util::to_str(sourceOffset),
                         util::to_str(size)),
        code);
    // A failed request that leaves no code is still a failure: the range was not cloned.
    if (code == 0) error.add_trace_msg("The system reported the request failed without an error code.");
    return error;
  };

  if (GetSize() < targetOffset + size) SetSize(targetOffset + size);
  const duplicate_extents_data_t request{reinterpret_cast<std::uint64_t>(source->GetHandle()), sourceOffset,
                                         targetOffset, size};
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (DeviceIoControlCall(m_handle, kDuplicateExtentsToFile, &request, sizeof(request), nullptr, 0, nullptr)) return;
    const std::int32_t error = LastError();
    if (error != ERROR_INVALID_HANDLE) throw failure(error);
    if (attempt == kCloneRetries) {
      logging::core_logs::general.error_exc(
          values("Failed to duplicate extent. Maximum retry count reached. Attempt: [%1/%2], Target file: [%3], Source "
                 "file: [%4], TgtOffset: [%5], SrcOffset: [%6], DataSize: [%7]",
                 attempt),
          exc::win_sys_exc_t(ERROR_INVALID_HANDLE));
      throw failure(ERROR_INVALID_HANDLE);
    }
    logging::core_logs::general.warning(logging::exc_record(
        values("Retrying duplicate extent. Attempt: [%1/%2], Target file: [%3], Source file: [%4], TgtOffset: [%5], "
               "SrcOffset: [%6], DataSize: [%7]",
               attempt + 1),
        exc::win_sys_exc_t(error)));
    // Reading the source again makes the system take a fresh look at its handle.
    const std::uint64_t position = source->SeekFromCurrent(0);
    source->Seek(0);
    std::vector<unsigned char> scratch(kSourceTouchBytes);
    source->Read(scratch.data(), kSourceTouchBytes);
    source->Seek(position);
  }
}

}  // namespace win
