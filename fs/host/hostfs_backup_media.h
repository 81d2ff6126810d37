// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/backup_media.h"

namespace fslib::hostfs {

// The backup media of the host file system: extent and storage files are
// plain host files named by path. Both operation sets hold no state; the
// media makes each once and hands out the same one every time.
class hostfs_backup_media_t : public fslib::backup_media_t {
 public:
  class extent_operations_t : public fslib::backup_media_t::extent_operations_t {
   public:
    // Replaces a file at the path with a new one of the size.
    std::shared_ptr<fslib::file_wstream_t> CreateExtent(const std::string& path, std::uint64_t size) override;
    std::uint64_t GetExtentSize(const std::string& path) override;
    // An existing file is opened unchanged; a missing one is created with the size.
    std::shared_ptr<io::file::file_io_dev_t> OpenExtent(std::uint64_t size, const std::string& path) override;
    std::shared_ptr<io::file::file_io_dev_t> OpenExtent4Read(const std::string& path) override;
    // Extends with zeros or cuts; the bytes below the smaller size stay.
    void ResizeExtent(const std::string& path, std::uint64_t newSize) override;
  };

  class stg_operations_t : public fslib::backup_media_t::stg_operations_t {
   public:
    std::shared_ptr<io::file::file_io_dev_t> OpenStg(std::uint64_t size, const std::string& path) override;
    std::shared_ptr<io::file::file_io_dev_t> OpenStg4Read(const std::string& path) override;
  };

  hostfs_backup_media_t();

  std::shared_ptr<fslib::backup_media_t::extent_operations_t> GetExtentOperations() override;
  std::shared_ptr<fslib::backup_media_t::stg_operations_t> GetStgOperations() override;

 private:
  std::shared_ptr<stg_operations_t> m_stgOperations;
  std::shared_ptr<extent_operations_t> m_extentOperations;
};

}  // namespace fslib::hostfs
