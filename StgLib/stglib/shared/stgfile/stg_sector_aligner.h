// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace io::disk {
class IAsyncIoTask;
}

namespace stglib::shared {

// The file under an unbuffered storage file: it takes only transfers whose
// offset, length and buffer address are multiples of the sector size.
// Every operation but ReadAsyncRaw runs with the storage file's transfer
// mutex held by the caller.
class IStgSectorDevice {
 public:
  virtual ~IStgSectorDevice() = default;
  // Up to size bytes at offset; fewer only where the physical end comes first.
  virtual std::uint64_t ReadRaw(std::uint64_t offset, void* buffer, std::uint64_t size) = 0;
  virtual void WriteRaw(std::uint64_t offset, const void* data, std::uint64_t size) = 0;
  virtual std::uint64_t GetPhysicalSize() = 0;
  // Sets the end of the file at any byte, sector multiple or not.
  virtual void SetEndOfFile(std::uint64_t size) = 0;
  // An aligned read whose end the task hears of, possibly on another thread.
  virtual void ReadAsyncRaw(std::uint64_t offset, void* buffer, std::uint64_t size,
                            const std::shared_ptr<io::disk::IAsyncIoTask>& task) = 0;
  virtual std::string GetPathText() = 0;
};

// Lets the storage layer read and write at any offset and length through a
// sector device. Aligned requests pass straight through; any other is
// widened to the enclosing sectors in one buffer kept for the file (a write
// reads the sectors back first). The logical size, the end of the last
// byte written, is kept here: the physical file ends on a sector boundary
// and is trimmed to the logical size on Close.
//
// The whole of every synchronous request runs under the file's transfer
// mutex, the one its data sources share: the read-modify-write and the
// shared buffer must not interleave with another transfer. An unaligned
// asynchronous read widens into a buffer of its own.
class CStgSectorAligner {
 public:
  static constexpr std::uint32_t kDefaultAlignment = 4096;

  // alignment 0 (the sector size is not known) stands for kDefaultAlignment.
  CStgSectorAligner(std::shared_ptr<IStgSectorDevice> device, std::shared_ptr<std::mutex> mutex,
                    std::uint32_t alignment, std::uint64_t logicalSize);
  CStgSectorAligner(const CStgSectorAligner&) = delete;
  CStgSectorAligner& operator=(const CStgSectorAligner&) = delete;

  // Every byte asked for lies below the logical size, or the read throws
  // (ReadAsync on the caller's thread, its task not told).
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size);
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task);
  void Write(std::uint64_t offset, const void* data, std::uint64_t size);
  // The little-endian u32 at offset 0, read as a whole sector;
  // tstg::CTStgNotInitExc for a file of 3 bytes or less.
  std::uint32_t ReadFirstWord();
  std::uint64_t GetLogicalSize();
  std::uint32_t GetAlignment() const { return m_alignment; }
  // The statistics line when any request was unaligned, then the trim of
  // the physical file to the logical size. Failures are logged.
  void Close() noexcept;

 private:
  struct widened_t {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t head;
  };
  bool IsAligned(std::uint64_t offset, const void* buffer, std::uint64_t size) const;
  widened_t Widen(std::uint64_t offset, std::uint64_t size) const;
  // The start of an aligned area of at least size bytes in the shared buffer.
  std::uint8_t* AlignedBuffer(std::uint64_t size);
  // Short only at the logical end.
  std::uint64_t ReadChecked(std::uint64_t offset, void* buffer, std::uint64_t size);

  std::shared_ptr<IStgSectorDevice> m_device;
  std::shared_ptr<std::mutex> m_mutex;
  std::uint32_t m_alignment;
  std::uint64_t m_logicalSize;
  std::vector<std::uint8_t> m_buffer;
  std::uint64_t m_alignedReads = 0;
  std::uint64_t m_alignedWrites = 0;
  std::uint64_t m_unalignedReads = 0;
  std::uint64_t m_unalignedWrites = 0;
};

}  // namespace stglib::shared
