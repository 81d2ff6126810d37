// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_streams.h"
#include "vddk/vddk_path_spec.h"

namespace disklib::vddk {
class vddk_disk_t;
}

namespace fslib::vddkfs {

// A whole VDDK disk read from its start to its end, read-only. Used by one
// reader at a time; it cannot seek.
class vddkfs_disk_rstream_t : public file_rstream_t {
 public:
  // The "vddk://" text of the disk.
  explicit vddkfs_disk_rstream_t(const std::string& path);
  ~vddkfs_disk_rstream_t() override;

  std::string GetPath() const override;
  std::uint64_t GetSize() override;
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // The exact remainder at the end, 0 after it.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Closing twice is harmless.
  void Close() override;

 private:
  const std::shared_ptr<disklib::vddk::vddk_disk_t>& RequireDisk() const;

  std::uint64_t position = 0;
  disklib::vddk::vddk_path_spec_t spec;
  std::shared_ptr<disklib::vddk::vddk_disk_t> disk;
};

}  // namespace fslib::vddkfs
