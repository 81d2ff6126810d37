// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/disk/disk.h"

namespace filesys {
class host_file_object_t;
}

namespace disklib::hosted {

// A raw image file as a disk, named by a "hosted://" path or a plain one.
// The file is never created. One thread at a time.
class CHostedFlatDisk : public io::disk::disk_t {
 public:
  CHostedFlatDisk(const std::string& path, bool readOnly);
  ~CHostedFlatDisk() override;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  // "Failed to write read only file" when opened read-only.
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  std::string GetPath4Log() override { return "flat disk [" + m_path + "]"; }
  void Resize(std::uint64_t newSize) override;

 private:
  std::shared_ptr<filesys::host_file_object_t> m_file;
  std::string m_path;
  bool m_readOnly;
};

}  // namespace disklib::hosted
