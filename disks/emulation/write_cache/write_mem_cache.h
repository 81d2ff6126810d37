// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "disks/device.h"
#include "disks/emulation/write_cache/disk_write_cache.h"

namespace disklib::emulation {

// Every written byte in memory, for the cache's lifetime: extents keyed by
// start, never overlapping, never merged. Each operation holds the cache's
// mutex for its whole run, reads through to the device included.
class CWriteMemCache : public io::IDiskWriteCache {
 public:
  explicit CWriteMemCache(std::shared_ptr<IDevice> device);

  bool IsCached(std::uint64_t offset, std::uint64_t size) override;
  void Read(void* buffer, std::uint64_t offset, std::uint64_t size, bool readThrough) override;
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override;

  // Start and length of each extent, for tests.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Extents();

 private:
  using extents_t = std::map<std::uint64_t, std::vector<std::uint8_t>>;
  // The extent holding `at`, else end().
  extents_t::iterator Containing(std::uint64_t at);

  std::shared_ptr<IDevice> m_device;
  std::uint64_t m_deviceSize;
  std::mutex m_lock;
  extents_t m_extents;
};

}  // namespace disklib::emulation
