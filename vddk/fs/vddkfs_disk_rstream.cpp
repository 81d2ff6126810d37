// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/fs/vddkfs_disk_rstream.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vddk/vddk_disk.h"

namespace fslib::vddkfs {

vddkfs_disk_rstream_t::vddkfs_disk_rstream_t(const std::string& path) {
  try {
    spec = disklib::vddk::ParseVddkPath(path);
    logging::trace_t scope(logging::channels::fs(),
                           util::str_format("Opening VDDK disk. Disk: [%1]. Path spec: [%2].", spec.ToString(), path));
    disk = std::make_shared<disklib::vddk::vddk_disk_t>(spec, true);
    scope.finish_with_message("VDDK disk was opened.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open VDDK file. Disk: [%1]. Path spec: [%2].", spec.ToString(), path, e);
  }
}

vddkfs_disk_rstream_t::~vddkfs_disk_rstream_t() = default;

std::string vddkfs_disk_rstream_t::GetPath() const { return spec.ToString(); }

const std::shared_ptr<disklib::vddk::vddk_disk_t>& vddkfs_disk_rstream_t::RequireDisk() const {
  if (!disk) {
    throw exc::runtime_exc_t("VDDK disk pointer refers to disposed disk object. Disk path: [%1].", spec.ToString());
  }
  return disk;
}

std::uint64_t vddkfs_disk_rstream_t::GetSize() { return RequireDisk()->GetDiskSize(); }

std::uint64_t vddkfs_disk_rstream_t::SeekTo(std::uint64_t) {
  throw exc::runtime_exc_t("vddkfs_disk_rstream_t::SeekTo is not implemented.");
}

std::uint64_t vddkfs_disk_rstream_t::Read(void* buffer, std::uint64_t size) {
  const auto& current = RequireDisk();
  std::uint64_t n = size;
  try {
    const std::uint64_t disk_size = current->GetDiskSize();
    if (position >= disk_size) {
      n = 0;
    } else if (size > disk_size - position) {
      n = disk_size - position;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to estimate the size of unprocessed data. VDDK disk path: [%1]. Disk size: [%2]. "
                            "Read position: [%3].",
                            spec.ToString(), std::to_string(current->SafeGetDiskSize4Log()), std::to_string(position),
                            e);
  }
  if (n > 0) {
    current->Read(position, n, buffer);
    position += n;
  }
  return n;
}

void vddkfs_disk_rstream_t::Close() {
  try {
    logging::trace_t scope(logging::channels::fs(),
                           util::str_format("Finalizing VDDK read stream. VDDK path: [%1].", spec.ToString()));
    disk.reset();
    scope.finish_with_message("VDDK read stream was finalized.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize VDDK read stream. VDDK path: [%1].", spec.ToString(), e);
  }
}

}  // namespace fslib::vddkfs
