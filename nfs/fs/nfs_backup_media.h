// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/backup_media.h"
#include "io/file/file_io_dev.h"
#include "nfs/nfs_path.h"

namespace nfs {
class CNfsFileEx;
}

// Storage and extent files of the file-system back-end on NFSv3 shares:
// paths in the XML form of NFS paths, files opened as devices.
namespace fslib::nfs {

// A device over one NFS file with a position of its own.
class nfs_file_dev_t : public io::file::file_io_dev_t {
 public:
  nfs_file_dev_t(std::shared_ptr<::nfs::CNfsFileEx> file, std::shared_ptr<::nfs::CNfsViPath> path);

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // From the start, from the position, or back from the end (size - distance):
  // "Invalid move method: [%1]. File path: [%2]." for another method.
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override;
  void Flush() override;
  // A read-only file's size taken at open, without a call.
  std::uint64_t GetSize() override;
  // Asks the share for its free space only when the file is to grow.
  void ChkCanGrow(std::uint64_t newSize) override;

 private:
  std::shared_ptr<::nfs::CNfsFileEx> m_file;
  std::shared_ptr<::nfs::CNfsViPath> m_path;
  std::uint64_t m_position = 0;
};

// A read-only device takes EOpenExisting alone. A file created is given the
// template's size, after a check that the share has room for it (error
// code 112 when not: nothing is created then).
io::file::file_io_dev_ptr_t CreateNfsFileDevice(const std::shared_ptr<::nfs::CNfsViPath>& path, bool readOnly,
                                                io::file::EFileCreateMode disposition,
                                                const io::file::file_template_ptr_t& fileTemplate);
// The free bytes of the path's share, when at least `required`; "Insufficient
// disk space. ..." with error code 112 otherwise.
std::uint64_t CheckNfsFreeSpace(const std::shared_ptr<::nfs::CNfsViPath>& path, std::uint64_t required);

class nfs_stg_operations_t : public backup_media_t::stg_operations_t {
 public:
  io::file::file_io_dev_ptr_t OpenStg(std::uint64_t size, const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenStg4Read(const std::string& path) override;
};

class nfs_extent_operations_t : public backup_media_t::extent_operations_t {
 public:
  file_wstream_ptr_t CreateExtent(const std::string& path, std::uint64_t size) override;
  std::uint64_t GetExtentSize(const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenExtent(std::uint64_t size, const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenExtent4Read(const std::string& path) override;
  // Nothing is sent when the size is already the new one.
  void ResizeExtent(const std::string& path, std::uint64_t newSize) override;
};

class nfs_backup_media_t : public backup_media_t {
 public:
  nfs_backup_media_t();
  std::shared_ptr<extent_operations_t> GetExtentOperations() override { return m_extents; }
  std::shared_ptr<stg_operations_t> GetStgOperations() override { return m_stgs; }

 private:
  std::shared_ptr<nfs_stg_operations_t> m_stgs;
  std::shared_ptr<nfs_extent_operations_t> m_extents;
};

}  // namespace fslib::nfs
