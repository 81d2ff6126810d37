// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_streams.h"
#include "io/file/file_io_dev.h"

namespace fslib {

// The entry to the storages and extents of a back-end. A back-end makes its
// two operation sets once per backup media object; they live as long as
// their holders.
class backup_media_t {
 public:
  // Operations on extent files.
  class extent_operations_t {
   public:
    extent_operations_t() = default;
    extent_operations_t(const extent_operations_t&) = delete;
    extent_operations_t& operator=(const extent_operations_t&) = delete;

    // Creates the extent file for `size` bytes (an existing file of that
    // path is overwritten) and returns a write stream on it.
    virtual file_wstream_ptr_t CreateExtent(const std::string& path, std::uint64_t size) = 0;
    virtual std::uint64_t GetExtentSize(const std::string& path) = 0;
    // Random read and write with the given size.
    virtual io::file::file_io_dev_ptr_t OpenExtent(std::uint64_t size, const std::string& path) = 0;
    // Random read.
    virtual io::file::file_io_dev_ptr_t OpenExtent4Read(const std::string& path) = 0;
    // Back-ends that cannot resize refuse with a message of their own.
    virtual void ResizeExtent(const std::string& path, std::uint64_t newSize) = 0;
    virtual ~extent_operations_t() = default;
  };

  // Operations on storage files; contracts as OpenExtent and OpenExtent4Read.
  class stg_operations_t {
   public:
    stg_operations_t() = default;
    stg_operations_t(const stg_operations_t&) = delete;
    stg_operations_t& operator=(const stg_operations_t&) = delete;

    virtual io::file::file_io_dev_ptr_t OpenStg(std::uint64_t size, const std::string& path) = 0;
    virtual io::file::file_io_dev_ptr_t OpenStg4Read(const std::string& path) = 0;
    virtual ~stg_operations_t() = default;
  };

  backup_media_t() = default;
  backup_media_t(const backup_media_t&) = delete;
  backup_media_t& operator=(const backup_media_t&) = delete;

  virtual std::shared_ptr<extent_operations_t> GetExtentOperations() = 0;
  virtual std::shared_ptr<stg_operations_t> GetStgOperations() = 0;
  virtual ~backup_media_t() = default;
};

using backup_media_ptr_t = std::shared_ptr<backup_media_t>;

}  // namespace fslib
