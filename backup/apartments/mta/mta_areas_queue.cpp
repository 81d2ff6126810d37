// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_areas_queue.h"

#include <limits>
#include <utility>

namespace backup {

namespace {

// Lengths come from the producer's areas; a sum that would wrap stays at the top, which is full.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void CMtaAreasProcessingQueue::Push(io::area::area_ptr_t area) {
  const std::uint32_t type = area->GetType();
  const std::uint64_t length = area->GetLength();
  const std::uint64_t blocks = type == io::area::kAreaData ? area->GetBlocksCount() : 0;
  m_areas.push_back(std::move(area));
  if (type == io::area::kAreaUnchanged) return;
  if (type == io::area::kAreaSparse && !m_countSparseFillers) return;
  ++m_countedAreas;
  m_countedBytes = saturating_add(m_countedBytes, length);
  m_countedDataBlocks = saturating_add(m_countedDataBlocks, blocks);
}

std::vector<io::area::area_ptr_t> CMtaAreasProcessingQueue::TakeAll() {
  std::vector<io::area::area_ptr_t> areas;
  areas.swap(m_areas);
  m_countedAreas = 0;
  m_countedDataBlocks = 0;
  m_countedBytes = 0;
  return areas;
}

}  // namespace backup
