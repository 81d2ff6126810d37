// SPDX-License-Identifier: GPL-3.0-or-later
// The system's virtual-disk library for the RCT query, bound by name once
// per process (the build's headers target Windows 7 and lack the calls).
#include "core/win/windows_api.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/win/os_facts.h"
#include "disks/ctk/virt_disk_library.h"

namespace rctapi {
namespace {

// The records of the calls, as the system lays them out.
struct storage_type_t {
  ULONG deviceId;
  GUID vendorId;
};
struct open_parameters_t {
  ULONG version;
  BOOL getInfoOnly;
  BOOL readOnly;
  GUID resiliencyGuid;
  GUID snapshotId;  // version 3 only
};
static_assert(sizeof(open_parameters_t) == 44);
struct size_info_t {
  ULONG version;
  ULONGLONG virtualSize;
  ULONGLONG physicalSize;
  ULONG blockSize;
  ULONG sectorSize;
};
static_assert(sizeof(size_info_t) == 32);
struct change_range_t {
  ULONG64 byteOffset;
  ULONG64 byteLength;
  ULONG64 reserved;
};
static_assert(sizeof(change_range_t) == 24);

using open_call_t = DWORD(WINAPI*)(storage_type_t*, PCWSTR, int, int, open_parameters_t*, HANDLE*);
using info_call_t = DWORD(WINAPI*)(HANDLE, ULONG*, void*, ULONG*);
using query_call_t = DWORD(WINAPI*)(HANDLE, PCWSTR, ULONG64, ULONG64, int, change_range_t*, ULONG*, ULONG64*);

constexpr ULONG kGetInfoSize = 1;

class win32_virt_disk_library_t : public IVirtDiskLibrary {
 public:
  void Bind() override {
    if (m_bound) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bound) return;
    HMODULE virtdisk = Load(L"virtdisk.dll", "Failed to load module virtdisk.dll");
    HMODULE ntdll = Load(L"ntdll.dll", "Failed to load module ntdll.dll");
    m_open = reinterpret_cast<open_call_t>(Resolve(virtdisk, "OpenVirtualDisk", "virtdisk.dll"));
    m_info = reinterpret_cast<info_call_t>(Resolve(virtdisk, "GetVirtualDiskInformation", "virtdisk.dll"));
    for (const char* name : {"ResizeVirtualDisk", "AttachVirtualDisk", "CreateVirtualDisk"})
      Resolve(virtdisk, name, "virtdisk.dll");
    m_query = reinterpret_cast<query_call_t>(Resolve(virtdisk, "QueryChangesVirtualDisk", "virtdisk.dll"));
    Resolve(virtdisk, "TakeSnapshotVhdSet", "virtdisk.dll");
    Resolve(ntdll, "NtCreateFile", "ntdll.dll");
    Resolve(ntdll, "RtlInitUnicodeString", "ntdll.dll");
    m_bound = true;
  }
  std::uint32_t GetOsMajorVersion() override { return win::GetOsMajor(); }
  std::string GetOsDescription() override { return win::GetOsName(); }
  std::uint32_t Open(const std::wstring& path, std::uint32_t openVersion, const util::guid_t& snapshotId,
                     handle_t& handle) override {
    storage_type_t type{};
    open_parameters_t parameters{};
    parameters.version = openVersion;
    parameters.readOnly = TRUE;
    if (openVersion == 3) {
      const auto windowsGuid = snapshotId.to_windows_layout();
      std::memcpy(&parameters.snapshotId, &windowsGuid, sizeof(GUID));
    }
    HANDLE opened = nullptr;
    const DWORD code = m_open(&type, path.c_str(), 0, 0, &parameters, &opened);
    if (code == 0) handle = reinterpret_cast<handle_t>(opened);
    return code;
  }
  std::uint32_t GetVirtualSize(handle_t handle, std::uint64_t& size) override {
    size_info_t info{};
    info.version = kGetInfoSize;
    ULONG infoSize = sizeof(info);
    ULONG used = 0;
    const DWORD code = m_info(reinterpret_cast<HANDLE>(handle), &infoSize, &info, &used);
    if (code == 0) size = info.virtualSize;
    return code;
  }
  std::uint32_t QueryChanges(handle_t handle, const std::wstring& changeTrackingId, std::uint64_t offset,
                             std::uint64_t length, std::vector<query_range_t>& ranges,
                             std::uint64_t& processedLength) override {
    change_range_t found[kMaxRangesPerQuery] = {};
    ULONG count = kMaxRangesPerQuery;
    ULONG64 processed = 0;
    const DWORD code = m_query(reinterpret_cast<HANDLE>(handle), changeTrackingId.c_str(), offset, length, 0, found,
                               &count, &processed);
    if (code != 0) return code;
    // Nothing is read past the room given, whatever count says.
    for (ULONG i = 0; i < count && i < kMaxRangesPerQuery; ++i)
      ranges.push_back({found[i].byteOffset, found[i].byteLength});
    processedLength = processed;
    return 0;
  }
  void Close(handle_t handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

 private:
  static HMODULE Load(const wchar_t* name, const char* failure) {
    HMODULE module = LoadLibraryW(name);
    if (!module) throw exc::win_sys_exc_t(failure, static_cast<std::int32_t>(GetLastError()));
    return module;
  }
  // The export's address as void*, which converts to the export's own type: a cast from FARPROC
  // would be one between incompatible function types.
  static void* Resolve(HMODULE module, const char* name, const char* library) {
    FARPROC address = GetProcAddress(module, name);
    if (!address)
      throw exc::win_sys_exc_t(std::string("Failed to load method '") + name + "' from " + library,
                               static_cast<std::int32_t>(GetLastError()));
    return reinterpret_cast<void*>(address);
  }

  std::mutex m_lock;
  std::atomic<bool> m_bound{false};
  open_call_t m_open = nullptr;
  info_call_t m_info = nullptr;
  query_call_t m_query = nullptr;
};

}  // namespace

std::shared_ptr<IVirtDiskLibrary> CreateSystemVirtDiskLibrary() {
  return std::make_shared<win32_virt_disk_library_t>();
}

}  // namespace rctapi
