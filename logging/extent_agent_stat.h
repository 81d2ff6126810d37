// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/util/guid.h"

namespace perf {

// How busy the disks and network of a process serving extents have been
// since the previous snapshot: per channel (disk read, disk write, network
// receive, network send) the busiest thread's busy time in microseconds and
// the bytes moved by all threads.
class CExtentAgentStatistic {
 public:
  enum channel_t : std::size_t { kDiskRead = 0, kDiskWrite = 1, kNetReceive = 2, kNetSend = 3, kChannels = 4 };

  // The zero record: every field 0, the null GUID.
  CExtentAgentStatistic() = default;

  const util::guid_t& GetId() const { return m_id; }
  void SetId(const util::guid_t& id) { m_id = id; }
  // Microseconds since the previous snapshot of this process; 0 for the first.
  std::uint64_t GetAllTime() const { return m_allTime; }
  void SetAllTime(std::uint64_t value) { m_allTime = value; }
  std::uint64_t GetBusyTime(channel_t channel) const { return m_busyTime[channel]; }
  void SetBusyTime(channel_t channel, std::uint64_t value) { m_busyTime[channel] = value; }
  std::uint64_t GetBytes(channel_t channel) const { return m_bytes[channel]; }
  void SetBytes(channel_t channel, std::uint64_t value) { m_bytes[channel] = value; }

 private:
  util::guid_t m_id;
  std::uint64_t m_allTime = 0;
  std::uint64_t m_busyTime[kChannels] = {0, 0, 0, 0};
  std::uint64_t m_bytes[kChannels] = {0, 0, 0, 0};
};

// Reads and resets the process's I/O statistics, so consecutive snapshots
// cover consecutive intervals. Snapshots are taken by one thread at a time.
std::shared_ptr<CExtentAgentStatistic> MakeExtentAgentStatistic(const util::guid_t& id);

// Microseconds of the wall clock; tests step it. Null restores CLOCK_REALTIME.
using snapshot_clock_t = std::int64_t (*)();
snapshot_clock_t SetSnapshotClock(snapshot_clock_t clock);

}  // namespace perf
