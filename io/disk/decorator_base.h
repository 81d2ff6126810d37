// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/disk/disk.h"

namespace io::disk {

// The base of disk wrappers: every disk operation goes to the inner disk with
// the same arguments, so a wrapper overrides only what it changes. Flushing
// and the pre-read sizes follow the inner disk's kind, asked anew on every
// call; the wrapper itself reads nothing asynchronously and writes no areas.
class decorator_base_t : public flushable_disk_t, public IAsyncIoDisk {
 public:
  // An empty inner disk is refused.
  explicit decorator_base_t(std::shared_ptr<disk_t> inner);

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  std::shared_ptr<ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<ctk::ICtkSpec>& spec,
      const std::shared_ptr<CCoutMultiplexor>& notificationSink) override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<ctk::ICtkSpec>& spec) override;
  std::shared_ptr<area::area_read_dev_t> TryCreateReader(std::uint64_t startOffset, std::uint64_t blockSize,
                                                         const std::shared_ptr<void>& companion, bool& flag) override;
  // Empty: an area writer of the inner disk would pass by the wrapper.
  std::shared_ptr<area::area_write_dev_t> TryCreateAreaWriter() override;
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override;
  std::uint32_t GetLogicalSectorSize() override;
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override;
  // The inner disk's answer when it is flushable, otherwise false.
  bool IsFlushSupported() override;
  // The inner disk's flush when it is flushable, otherwise nothing.
  void Flush() override;

  // The inner disk's answers when it reads asynchronously, otherwise 0.
  std::uint64_t GetAsyncReadSize(std::uint64_t requestedSize) override;
  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  // False.
  bool IsAsyncIoEnabled() override;
  // Throws exc::CNotImplExc for decorator_base_t::ReadAsync.
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<IAsyncIoTask>& task) override;

 protected:
  const std::shared_ptr<disk_t>& GetInner() const { return m_inner; }

 private:
  std::shared_ptr<disk_t> m_inner;
};

}  // namespace io::disk
