// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A device made writable by a write cache: writes stay in memory, the
// device beneath is only read. Its message devices share the same cache.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "disks/device.h"
#include "disks/emulation/write_cache/disk_write_cache.h"
#include "disks/handler_message_device.h"

namespace disklib::emulation {

class CWriteCachedDevice : public IDevice {
 public:
  static std::shared_ptr<CWriteCachedDevice> Create(const std::shared_ptr<IDevice>& device);

  CWriteCachedDevice(std::shared_ptr<IDevice> device, std::shared_ptr<io::IDiskWriteCache> cache);

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override;
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetSize() override { return m_device->GetSize(); }
  std::uint32_t GetSectorSize() override { return m_device->GetSectorSize(); }
  std::string GetName() override { return m_device->GetName() + " (cached)"; }
  // The device beneath's message device, behind a started write-cached one.
  std::shared_ptr<io::message::IMessageDevice> CreateMessageDevice() override;

  const std::shared_ptr<io::IDiskWriteCache>& GetCache() const { return m_cache; }

 private:
  std::shared_ptr<IDevice> m_device;
  std::shared_ptr<io::IDiskWriteCache> m_cache;
};

// Answers fully cached reads and every write itself; other reads go to the
// handler and come back with the cached bytes laid over the handler's. A
// write waits while a read of an overlapping range is on its way to the
// handler, so that read's reply never carries half of it; the read's reply
// is on the reply queue before the write's.
class CWriteCachedMessageDevice : public CHandlerMessageDevice {
 public:
  CWriteCachedMessageDevice(std::shared_ptr<io::message::IMessageDevice> handler,
                            std::shared_ptr<io::IDiskWriteCache> cache);
  ~CWriteCachedMessageDevice() override;

 protected:
  void RequestLoop() override;
  void ReplyLoop() override;

 private:
  bool OverlapsPending(std::uint64_t start, std::uint64_t end) const;

  std::shared_ptr<io::IDiskWriteCache> m_cache;
  std::mutex m_lock;
  std::condition_variable m_readDone;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_pending;
  // Set when the reply loop ends: no pending read will be answered then.
  bool m_repliesEnded = false;
};

}  // namespace disklib::emulation
