// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "io/area/area.h"

namespace backup {

// The areas a FIB recorder proxy collects on the producing thread before it hands them to the
// invoke thread as one batch. Counts what a batch costs the recorder: sparse fillers cost nothing
// without a patch and unchanged fillers never do. One thread at a time.
class CMtaAreasProcessingQueue {
 public:
  // The producer is held back at this many counted areas or bytes.
  static constexpr std::uint64_t kFullAreas = 150;
  static constexpr std::uint64_t kFullBytes = 100ull * 1024 * 1024;
  // A batch is sent as soon as it holds this many data blocks (or is full).
  static constexpr std::uint64_t kCommitDataBlocks = 50;

  // `countSparseFillers`: the recorder writes through a patch, where a sparse filler costs work.
  explicit CMtaAreasProcessingQueue(bool countSparseFillers) : m_countSparseFillers(countSparseFillers) {}

  void Push(io::area::area_ptr_t area);
  bool IsEmpty() const { return m_areas.empty(); }
  bool IsFull() const { return m_countedAreas >= kFullAreas || m_countedBytes >= kFullBytes; }
  bool NeedsCommit() const { return IsFull() || m_countedDataBlocks >= kCommitDataBlocks; }
  // Every queued area in order; the queue is left empty with its counters at 0.
  std::vector<io::area::area_ptr_t> TakeAll();
  std::uint64_t GetAreasCount() const { return m_areas.size(); }

 private:
  std::vector<io::area::area_ptr_t> m_areas;
  std::uint64_t m_countedAreas = 0;
  std::uint64_t m_countedDataBlocks = 0;
  std::uint64_t m_countedBytes = 0;
  const bool m_countSparseFillers;
};

}  // namespace backup
