// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/backup_media.h"

// Storage and extent files of the "ddboost://" back-end, opened as the file
// devices of ddboost_file_dev.h. The objects hold only the DSP flag and may
// be shared between threads.
namespace fslib::ddboostfs {

class ddboostfs_stg_operations_t : public backup_media_t::stg_operations_t {
 public:
  // When `dsp`, files opened for writing ask for a DSP checker.
  explicit ddboostfs_stg_operations_t(bool dsp) : m_dsp(dsp) {}

  // Opened always: a missing file is created at `size` after a free-space check.
  io::file::file_io_dev_ptr_t OpenStg(std::uint64_t size, const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenStg4Read(const std::string& path) override;

 private:
  const bool m_dsp;
};

class ddboostfs_extent_operations_t : public backup_media_t::extent_operations_t {
 public:
  explicit ddboostfs_extent_operations_t(bool dsp) : m_dsp(dsp) {}

  // The write stream of a new file (an existing one is removed), not filled
  // up to `size`.
  file_wstream_ptr_t CreateExtent(const std::string& path, std::uint64_t size) override;
  std::uint64_t GetExtentSize(const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenExtent(std::uint64_t size, const std::string& path) override;
  io::file::file_io_dev_ptr_t OpenExtent4Read(const std::string& path) override;
  // Opens nothing when the size is already the new one.
  void ResizeExtent(const std::string& path, std::uint64_t newSize) override;

 private:
  const bool m_dsp;
};

class ddboostfs_backup_media_t : public backup_media_t {
 public:
  explicit ddboostfs_backup_media_t(bool dsp);

  std::shared_ptr<extent_operations_t> GetExtentOperations() override { return m_extents; }
  std::shared_ptr<stg_operations_t> GetStgOperations() override { return m_stgs; }

 private:
  std::shared_ptr<ddboostfs_stg_operations_t> m_stgs;
  std::shared_ptr<ddboostfs_extent_operations_t> m_extents;
};

}  // namespace fslib::ddboostfs
