// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "disks/device.h"

namespace filesys {
class host_file_object_t;
}
namespace io::disk {
class IAsyncIoTask;
}

namespace disklib::vmfs_san {

// One LUN of a datastore as the SAN disk reads it: a read-only device with
// an I/O alignment and asynchronous reads. The Windows build opens physical
// drives through it; tests and benchmarks open files.
class ILunDevice : public IDevice {
 public:
  // Offsets and lengths of reads must be multiples of it (at least 1).
  virtual std::uint32_t GetIoAlignment() = 0;
  // Reads size bytes at offset into the buffer, which must stay valid until
  // the task is told; the task hears once, maybe on another thread, maybe
  // before this returns.
  virtual void ReadAsync(void* buffer, std::uint64_t offset, std::uint64_t size,
                         const std::shared_ptr<io::disk::IAsyncIoTask>& task) = 0;
};

// Opens the device of a path read-only; async asks for asynchronous reads.
using lun_opener_t = std::function<std::shared_ptr<ILunDevice>(const std::string& path, bool async)>;

// A LUN kept in an image file. Reads are synchronous (ReadAsync tells its
// task before it returns) and may come from several threads.
class CFileLunDevice : public ILunDevice {
 public:
  // An alignment of 0 counts as 1.
  CFileLunDevice(const std::string& path, std::uint32_t ioAlignment);
  ~CFileLunDevice() override;

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override;
  // "Write is not supported by the LUN file device."
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetSize() override { return m_size; }
  // The alignment, at least 512: the partition tables are read in whole sectors.
  std::uint32_t GetSectorSize() override { return m_alignment < 512 ? 512 : m_alignment; }
  std::string GetName() override { return m_path; }
  std::uint32_t GetIoAlignment() override { return m_alignment; }
  void ReadAsync(void* buffer, std::uint64_t offset, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

 private:
  const std::string m_path;
  const std::uint32_t m_alignment;
  // The file object's reads move its offset.
  std::mutex m_lock;
  std::shared_ptr<filesys::host_file_object_t> m_file;
  std::uint64_t m_size = 0;
};

// Opens every path as a LUN image file with the given alignment.
lun_opener_t MakeFileLunOpener(std::uint32_t ioAlignment = 512);

}  // namespace disklib::vmfs_san
