// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/disk.h"

#include <exception>

namespace io {

// Supplies the answers a device gives when its kind overrides nothing: null for the optional
// helper objects, 512-byte sectors, and no reaction to a failed update. The size query for logging
// calls the virtual GetDiskSize and turns a std::exception into all ones, so a log line can still
// be built for a failing disk.
std::uint64_t rnd_access_dev_t::SafeGetDiskSize4Log() {
  try {
    return GetDiskSize();
  } catch (const std::exception&) {
    return ~std::uint64_t{0};
  }
}

std::shared_ptr<ctk::ctk_tracker_cursor_t> rnd_access_dev_t::TryCreateTracker(
    std::uint64_t, std::uint64_t, const std::shared_ptr<ctk::ICtkSpec>&, const std::shared_ptr<CCoutMultiplexor>&) {
  return nullptr;
}

std::shared_ptr<std::vector<util::rangeset_t>> rnd_access_dev_t::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<ctk::ICtkSpec>&) {
  // Not null, unlike the neighbouring defaults: a caller gets a vector with no elements.
  return std::make_shared<std::vector<util::rangeset_t>>();
}

std::shared_ptr<area::area_read_dev_t> rnd_access_dev_t::TryCreateReader(std::uint64_t, std::uint64_t,
                                                                         const std::shared_ptr<void>&, bool&) {
  return nullptr;
}

std::shared_ptr<area::area_write_dev_t> rnd_access_dev_t::TryCreateAreaWriter() { return nullptr; }

namespace disk {

void disk_t::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) {}

bool disk_t::IsManualExpandRequired() { return false; }

std::uint32_t disk_t::GetLogicalSectorSize() { return 512; }

std::shared_ptr<cnt::CBlocksBitMask> disk_t::TryCreateDefinedBlockMask(std::uint64_t) { return nullptr; }

bool flushable_disk_t::IsFlushSupported() { return true; }

// Goes through the virtual call, so a disk that overrides only GetPreReadBufSize changes both
// answers.
std::uint64_t IAsyncIoDisk::GetAsyncReadSize(std::uint64_t) { return GetPreReadBufSize(); }

}  // namespace disk
}  // namespace io
