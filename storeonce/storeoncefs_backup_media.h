// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/backup_media.h"

// Storage and extent files on a StoreOnce store, opened as file devices.
// Neither operation set holds anything; each call opens what it needs.
namespace fslib::storeoncefs {

class storeoncefs_stg_operations_t : public backup_media_t::stg_operations_t {
 public:
  // Opens or creates the object, a new one at `size` bytes.
  io::file::file_io_dev_ptr_t OpenStg(std::uint64_t size, const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenStg4Read(const std::string& path) override;
};

class storeoncefs_extent_operations_t : public backup_media_t::extent_operations_t {
 public:
  // An object already there is replaced.
  file_wstream_ptr_t CreateExtent(const std::string& path, std::uint64_t size) override;
  std::uint64_t GetExtentSize(const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenExtent(std::uint64_t size, const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenExtent4Read(const std::string& path) override;
  // Silent when the size is already right.
  void ResizeExtent(const std::string& path, std::uint64_t newSize) override;
};

class storeoncefs_backup_media_t : public backup_media_t {
 public:
  std::shared_ptr<extent_operations_t> GetExtentOperations() override { return m_extents; }
  std::shared_ptr<stg_operations_t> GetStgOperations() override { return m_storages; }

 private:
  std::shared_ptr<storeoncefs_stg_operations_t> m_storages = std::make_shared<storeoncefs_stg_operations_t>();
  std::shared_ptr<storeoncefs_extent_operations_t> m_extents = std::make_shared<storeoncefs_extent_operations_t>();
};

// The write stream CreateNewFile makes; an existing object is refused with
// exc::CAlreadyExistsExc unless `overwrite` is set, then deleted first.
file_wstream_ptr_t CreateWriteStream(const std::string& path, std::uint64_t length, bool overwrite);

}  // namespace fslib::storeoncefs
