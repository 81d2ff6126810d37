// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/remote/remote_store_file_dev.h"
#include "io/file/file_io_dev.h"

namespace ddboost {
class CDDBoostPath;
class IDDBoostFile;
}  // namespace ddboost

// The file devices through which the storage layers open, create, size and
// truncate files on a storage unit.
namespace fslib::ddboostfs {

using fslib::kDiskFullCode;

// The grow check asks the unit's free space only when the file grows.
class ddboost_file_dev_t : public remote_store_file_dev_t {
 public:
  ddboost_file_dev_t(std::shared_ptr<ddboost::CDDBoostPath> path, std::shared_ptr<ddboost::IDDBoostFile> file);

  // Counts are the file's: a short write comes back short.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override;
  void Flush() override;
  std::uint64_t GetSize() override;

 private:
  std::string PathText() const override;
  std::uint64_t FreeSpace() const override;

  std::shared_ptr<ddboost::CDDBoostPath> m_path;
  std::shared_ptr<ddboost::IDDBoostFile> m_file;
};

// A new file is given the template's size (0 without one) after the unit's
// free space was checked; an existing one is opened unchanged unless the
// disposition removes it first. Read-only opens take only EOpenExisting.
io::file::file_io_dev_ptr_t OpenFileDevice(const std::shared_ptr<ddboost::CDDBoostPath>& path, bool readOnly,
                                           io::file::EFileCreateMode disposition,
                                           const io::file::file_template_ptr_t& fileTemplate, bool dsp);

// Throws code 112 when the unit has less than `requested` bytes free; the
// space found is left in `available` when the unit could be asked.
void CheckFreeSpace(const std::shared_ptr<ddboost::CDDBoostPath>& path, std::uint64_t requested,
                    std::uint64_t* available = nullptr);

}  // namespace fslib::ddboostfs
