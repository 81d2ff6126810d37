// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "io/disk/disk.h"

namespace stglib::shared {

// A disk served by the external file handler, as an external FIB file. Extents cannot be cloned
// from it. No lock: the disk serialises its own I/O.
class CExtDiskAdapter : public IExtFile {
 public:
  explicit CExtDiskAdapter(std::shared_ptr<io::disk::disk_t> disk);

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  // Reads on the calling thread; a failure goes to the task's OnFailed, not to the caller.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  // exc::CNotImplExc.
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;

  std::uint64_t GetSize() override;
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size, bool zeroData) override;
  void SetSize(std::uint64_t newSize) override;
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  // False when the disk is already large enough, else the disk's answer.
  bool IsExpandRequired(std::uint64_t requiredSize) override;

 private:
  std::shared_ptr<io::disk::disk_t> m_disk;
};

}  // namespace stglib::shared
