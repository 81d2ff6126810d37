// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/device_adapters.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"

namespace disklib {

// Lets a disk stand in for a device and a device for a disk. Reads, writes, sizes and sector sizes
// are forwarded with no buffering, range check or lock here, so an exception from the wrapped
// object reaches the caller, except in the size query meant for logs. Both constructors refuse an
// empty pointer, which is why the other methods dereference it without a test.
CDisk2DeviceAdapter::CDisk2DeviceAdapter(std::shared_ptr<io::disk::disk_t> disk) : m_disk(std::move(disk)) {
  if (!m_disk) throw exc::runtime_exc_t("CDisk2DeviceAdapter: Incorrect parameter <disk: {null}>");
}

// A read of 512 bytes at 4096 arrives as (buffer, 4096, 512) and leaves as (4096, 512, buffer).
// Offset and size have the same integer type, so swapping them would still compile.
void CDisk2DeviceAdapter::Read(void* buffer, std::uint64_t offset, std::uint64_t size) {
  m_disk->Read(offset, size, buffer);
}

void CDisk2DeviceAdapter::Write(const void* buffer, std::uint64_t offset, std::uint64_t size) {
  m_disk->Write(offset, size, buffer);
}

std::uint64_t CDisk2DeviceAdapter::GetSize() { return m_disk->GetDiskSize(); }

std::uint32_t CDisk2DeviceAdapter::GetSectorSize() { return m_disk->GetLogicalSectorSize(); }

std::string CDisk2DeviceAdapter::GetName() { return m_disk->GetPath4Log(); }

CDevice2DiskAdapter::CDevice2DiskAdapter(std::shared_ptr<IDevice> device, std::string name)
    : m_device(std::move(device)), m_name(std::move(name)) {
  if (!m_device) throw exc::runtime_exc_t("CDevice2DiskAdapter: Incorrect parameter <device: {null}>");
}

void CDevice2DiskAdapter::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  m_device->Read(buffer, offset, size);
}

void CDevice2DiskAdapter::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  m_device->Write(buffer, offset, size);
}

std::uint64_t CDevice2DiskAdapter::GetDiskSize() { return m_device->GetSize(); }

std::uint64_t CDevice2DiskAdapter::SafeGetDiskSize4Log() {
  // Log lines ask this in handlers: a device that cannot tell its size must not throw from there.
  try {
    return m_device->GetSize();
  } catch (const std::exception&) {
    // All ones, 18446744073709551615, stands for an unknown size; it is not a length to compute
    // with.
    return ~std::uint64_t{0};
  }
}

std::shared_ptr<std::vector<util::rangeset_t>> CDevice2DiskAdapter::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>&) {
  return nullptr;
}

void CDevice2DiskAdapter::Resize(std::uint64_t) { throw exc::runtime_exc_t("Not supported."); }

std::uint32_t CDevice2DiskAdapter::GetLogicalSectorSize() { return m_device->GetSectorSize(); }

}  // namespace disklib
