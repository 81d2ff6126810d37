// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/sparse_filter_read_dev.h"

#include <algorithm>

#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "io/block/zero_block_digest.h"
#include "io/digest/digests_array.h"
#include "logging/exc_report.h"

namespace alglib::transmission {

// Sits in front of another area source and replaces each sparse area it can split by smaller
// filler areas, sparse or unchanged, according to the filter digests of its blocks. ReadArea hands
// out leftovers of the last split before it asks the source again; Split finds the runs, and
// chunks_t cuts each run into areas of limited length. Parts before the end of the digests are
// made at once and queued, the rest one by one from the tail. The id shift grows with every split,
// so areas must be read in order through ReadArea.
sparse_filter_read_dev::chunks_t::chunks_t(std::shared_ptr<io::area::CFillerArea> area, std::uint64_t start,
                                           std::uint64_t stop, bool sparse, std::uint64_t firstId,
                                           std::uint64_t maxBlocks)
    : m_area(std::move(area)), m_next(start), m_stop(stop), m_sparse(sparse), m_id(firstId), m_maxBlocks(maxBlocks) {
  if (m_maxBlocks == 0) throw exc::runtime_exc_t("The most blocks of a filtered area cannot be zero.");
  if (start >= stop) return;
  const std::uint64_t firstCount = std::min(stop - start, m_maxBlocks);
  // Next gives a chunk the length of its own last block, so a short block may only end the range.
  // With blocks 0 to 4 and at most 2 per chunk, block 4 is compared with block 1; a range that
  // fits one chunk compares a block with itself.
  const std::uint64_t expected = m_area->GetBlockLength(stop - 1);
  const std::uint64_t actual = m_area->GetBlockLength(start + firstCount - 1);
  if (expected != actual) throw exc::runtime_exc_t("Wrong block size: expected: [%1] but is [%2]", expected, actual);
}

std::uint64_t sparse_filter_read_dev::chunks_t::GetCount() const {
  if (Done()) return 0;
  const std::uint64_t blocks = m_stop - m_next;
  // Rounds up: 10 blocks left with at most 4 per chunk give 2 + 1 = 3.
  return blocks / m_maxBlocks + (blocks % m_maxBlocks != 0 ? 1 : 0);
}

io::area::area_ptr_t sparse_filter_read_dev::chunks_t::Next() {
  const std::uint64_t blockSize = m_area->GetBlockSize();
  // Callers test Done first, because a count of 0 would make count - 1 wrap.
  const std::uint64_t count = std::min(m_stop - m_next, m_maxBlocks);
  const std::uint64_t length = (count - 1) * blockSize + m_area->GetBlockLength(m_next + count - 1);
  auto chunk = std::make_shared<io::area::CFillerArea>(m_sparse, m_id, m_next * blockSize, length, blockSize,
                                                       m_area->GetExtInfo());
  ++m_id;
  m_next += count;
  return chunk;
}

sparse_filter_read_dev::sparse_filter_read_dev(std::shared_ptr<io::area::area_read_dev_t> source,
                                               std::shared_ptr<digest::digests_array_t> filterDigests,
                                               std::uint64_t blockSize)
    : m_source(std::move(source)),
      m_filterDigests(std::move(filterDigests)),
      m_zeroDigest(std::make_shared<io::block::zero_block_digest_t>(
          blockSize, std::make_shared<calc::CDigestCalcImpl>(blockSize))),
      m_maxAreaBlocks(blockSize == 0 ? kMaxAreaBlocksWithoutBlockSize : kMaxAreaBytes / blockSize) {
  // A block size above 1 GiB still makes areas of one block.
  if (m_maxAreaBlocks == 0) m_maxAreaBlocks = 1;
}

sparse_filter_read_dev::~sparse_filter_read_dev() = default;

void sparse_filter_read_dev::SetMaxAreaBlocks(std::uint64_t count) {
  m_source->SetMaxAreaBlocks(count);
  m_maxAreaBlocks = count;
}

io::area::area_ptr_t sparse_filter_read_dev::TakePending() {
  if (!m_pending.empty()) {
    io::area::area_ptr_t area = std::move(m_pending.front());
    m_pending.pop_front();
    return area;
  }
  // The tail comes after the queue, since its ids follow those of the queued parts.
  if (m_pendingTail && !m_pendingTail->Done()) {
    io::area::area_ptr_t area = m_pendingTail->Next();
    // ReadArea takes a tail that is set as work left, so a used-up one must go or the next call
    // would throw.
    if (m_pendingTail->Done()) m_pendingTail.reset();
    return area;
  }
  throw exc::runtime_exc_t("Area queue is empty in filter read device.");
}

io::area::area_ptr_t sparse_filter_read_dev::ReadArea() {
  if (!m_pending.empty() || m_pendingTail) return TakePending();
  io::area::area_ptr_t area = m_source->ReadArea();
  if (!area) return nullptr;
  // Shifted before the split, because Split numbers its parts from this id.
  area->ShiftId(m_idShift);
  split_t split;
  try {
    split = Split(area);
  } catch (const std::exception& e) {
    logging::log_error_exc(
        "Attempt to split sparse area to several sparse/unchanged areas has failed. Area offset: [%1].",
        util::to_str(area->GetOffset()), e);
    return area;
  }
  const std::uint64_t count = split.GetCount();
  // No parts means the area passes as it is; this also keeps count - 1 below from wrapping.
  if (count == 0) return area;
  // Area 5 cut into 3 parts takes ids 5, 6 and 7, so the source's area 6 has to become 8. The tail
  // is counted here although its areas are not made yet.
  m_idShift += count - 1;
  for (io::area::area_ptr_t& part : split.areas) m_pending.push_back(std::move(part));
  if (split.tail && !split.tail->Done()) m_pendingTail = std::move(split.tail);
  return TakePending();
}

sparse_filter_read_dev::split_t sparse_filter_read_dev::Split(const io::area::area_ptr_t& area) {
  split_t split;
  if (area->GetType() != io::area::kAreaSparse) return split;
  auto filler = std::dynamic_pointer_cast<io::area::CFillerArea>(area);
  if (!filler) return split;
  const std::uint64_t first = filler->GetFirstBlockId();
  const std::uint64_t end = filler->GetEndBlockId();
  const std::uint64_t covered = m_filterDigests->GetCount();
  // Without a digest for its first block the area is returned uncut, whatever its length.
  if (first >= covered) return split;
  std::uint64_t id = filler->GetId();
  digest::digest_bytes_t digest;
  const auto isZero = [&](std::uint64_t block) {
    m_filterDigests->GetElement(block, digest);
    return m_zeroDigest->IsZeroBlockDigest(filler->GetBlockLength(block), digest.data(), digest.size());
  };
  const std::uint64_t limit = std::min(end, covered);
  // Each pass takes the longest run of equal answers. If blocks 0 and 1 have zero digests, block 2
  // has not, 3 digests exist and the area ends at 5, the result is unchanged [0, 2), sparse [2, 3)
  // and the tail [3, 5).
  std::uint64_t cur = first;
  while (cur < limit) {
    const std::uint64_t start = cur;
    const bool zero = isZero(start);
    std::uint64_t stop = start + 1;
    while (stop < limit && isZero(stop) == zero) ++stop;
    // A filter digest of zeros: the target already holds zeros there.
    chunks_t chunks(filler, start, stop, !zero, id, m_maxAreaBlocks);
    // Counting id along with the chunks gives the next run, and at last the tail, its first free
    // id.
    while (!chunks.Done()) {
      split.areas.push_back(chunks.Next());
      ++id;
    }
    cur = stop;
  }
  if (end > covered) split.tail.emplace(filler, covered, end, true, id, m_maxAreaBlocks);
  return split;
}

}  // namespace alglib::transmission
