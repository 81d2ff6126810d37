// SPDX-License-Identifier: GPL-3.0-or-later
// The device interfaces over Win32: CreateFileW, DeviceIoControl and the
// disk service.
#include "core/win/windows_api.h"

#include <winioctl.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/os_facts.h"
#include "core/win/system_error_text.h"
#include "core/win/vds/vds_service.h"
#include "core/win/volume_info.h"
#include "core/win/win_file.h"
#include "disks/devices/device_handle.h"
#include "io/file/win_async_file_reader.h"

namespace disklib::win_dev {
namespace {

// The control call's error: 0 on success.
std::uint32_t Control(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                      DWORD* returned = nullptr) {
  DWORD bytes = 0;
  if (DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr)) {
    if (returned) *returned = bytes;
    return 0;
  }
  const DWORD error = GetLastError();
  if (returned) *returned = bytes;
  return error == 0 ? ERROR_GEN_FAILURE : error;
}

class win32_device_handle_t : public IDeviceHandle {
 public:
  win32_device_handle_t(HANDLE handle, const std::string& path, bool overlapped)
      : m_path(path), m_file(std::make_shared<win::win_file_t>(handle, util::str_t(util::mbstr_to_wstr(path)), true,
                                                              overlapped)) {}

  std::string GetPath() const override { return m_path; }
  std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size) override {
    m_file->Seek(offset);
    return m_file->Read(buffer, size);
  }
  void WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size) override {
    m_file->Seek(offset);
    m_file->Write(buffer, size);
  }
  std::shared_ptr<io::IAsyncFileReader> CreateAsyncReader(std::uint16_t freeRequests) override {
    return win::CWinAsyncFileReader::Create(m_file, freeRequests);
  }
  std::uint32_t QueryAccessAlignment(std::array<std::uint8_t, kAccessAlignmentDescriptorSize>& out) override {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(6);  // StorageAccessAlignmentProperty
    query.QueryType = PropertyStandardQuery;
    return Control(Handle(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out.data(),
                   static_cast<DWORD>(out.size()));
  }
  std::uint32_t QueryLength(std::uint64_t& length) override {
    GET_LENGTH_INFORMATION info{};
    const std::uint32_t code = Control(Handle(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof(info));
    if (code == 0) length = static_cast<std::uint64_t>(info.Length.QuadPart);
    return code;
  }
  std::uint32_t QueryGeometry(std::uint8_t* out, std::uint32_t size, std::uint32_t& returned) override {
    DWORD bytes = 0;
    const std::uint32_t code = Control(Handle(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, out, size, &bytes);
    returned = bytes;
    return code;
  }
  std::uint32_t CheckWritable() override { return Control(Handle(), IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0); }
  std::uint32_t AllowExtendedAccess() override {
    return Control(Handle(), FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0);
  }
  std::uint32_t LockVolume() override { return Control(Handle(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0); }
  std::uint32_t DismountVolume() override { return Control(Handle(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0); }
  std::uint32_t GetRetrievalPointers(std::uint64_t startingVcn, std::uint8_t* out, std::uint32_t size,
                                     std::uint32_t& returned) override {
    STARTING_VCN_INPUT_BUFFER in{};
    in.StartingVcn.QuadPart = static_cast<LONGLONG>(startingVcn);
    DWORD bytes = 0;
    const std::uint32_t code = Control(Handle(), FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof(in), out, size, &bytes);
    returned = bytes;
    return code;
  }
  std::uint32_t GetVolumeBitmap(std::uint64_t startingCluster, std::uint8_t* out, std::size_t size) override {
    STARTING_LCN_INPUT_BUFFER in{};
    in.StartingLcn.QuadPart = static_cast<LONGLONG>(startingCluster);
    return Control(Handle(), FSCTL_GET_VOLUME_BITMAP, &in, sizeof(in), out, static_cast<DWORD>(size));
  }
  volume_cluster_facts_t GetClusterFacts() override {
    const win::volume_info_t info = win::GetVolumeInfo(Handle());
    return {info.first_cluster_offset, info.total_clusters, info.bytes_per_cluster};
  }

 private:
  HANDLE Handle() const { return static_cast<HANDLE>(m_file->GetHandle()); }

  std::string m_path;
  win::win_file_ptr_t m_file;
};

class win32_vds_disk_t : public IVdsDiskAccess {
 public:
  explicit win32_vds_disk_t(std::shared_ptr<win::vds::CVdsDisk> disk) : m_disk(std::move(disk)) {}
  void GetStatusAndFlags(std::uint32_t& status, std::uint32_t& flags) override {
    const VDS_DISK_PROP& properties = m_disk->GetProperties();
    status = static_cast<std::uint32_t>(properties.status);
    flags = properties.ulFlags;
  }
  void TakeOffline() override { m_disk->TakeOffline(); }
  void ClearFlags(std::uint32_t flags) override {
    const HRESULT hr = m_disk->GetInterface()->ClearFlags(flags);
    if (FAILED(hr)) throw win::vds::CVdsException(hr, "Failed to clear disk flags.");
  }

 private:
  std::shared_ptr<win::vds::CVdsDisk> m_disk;
};

class win32_vds_connection_t : public IVdsConnection {
 public:
  void EnumeratePhysicalDrives(vds_disk_map_t& packDisks, vds_disk_map_t& unallocatedDisks) override {
    win::vds::disk_map_t pack;
    win::vds::disk_map_t unallocated;
    m_service.EnumeratePhysicalDrives(pack, unallocated);
    for (const auto& [number, disk] : pack) packDisks[number] = std::make_shared<win32_vds_disk_t>(disk);
    for (const auto& [number, disk] : unallocated) unallocatedDisks[number] = std::make_shared<win32_vds_disk_t>(disk);
  }

 private:
  win::vds::CVdsService m_service;
};

class win32_device_platform_t : public IDevicePlatform {
 public:
  std::shared_ptr<IDeviceHandle> Open(const std::string& path, bool readOnly, bool async) override {
    const std::wstring wide = util::mbstr_to_wstr(path);
    const DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD flags = async ? FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING : 0;
    HANDLE handle =
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      throw exc::win_sys_exc_t("Failed to open I/O device", static_cast<std::int32_t>(GetLastError()));
    return std::make_shared<win32_device_handle_t>(handle, path, async);
  }
  std::uint32_t GetVersionFamily() override { return win::GetOsFamily(); }
  std::uint32_t GetArchitecture() override { return win::GetProcessorArchitecture(); }
  std::uint32_t QueryDeviceNumber(const std::string& path, std::uint32_t& type, std::uint32_t& number) override {
    const std::wstring wide = util::mbstr_to_wstr(path);
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    STORAGE_DEVICE_NUMBER device{};
    const std::uint32_t code = Control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &device, sizeof(device));
    CloseHandle(handle);
    if (code == 0) {
      type = device.DeviceType;
      number = device.DeviceNumber;
    }
    return code;
  }
  std::unique_ptr<IVdsConnection> ConnectVds() override { return std::make_unique<win32_vds_connection_t>(); }
  std::string GetErrorText(std::uint32_t code) override {
    std::string text = win::GetSystemErrorText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
};

}  // namespace

std::shared_ptr<IDevicePlatform> CreateSystemDevicePlatform() { return std::make_shared<win32_device_platform_t>(); }

}  // namespace disklib::win_dev
