// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/area/area_read_dev.h"
#include "io/area/filler_area.h"

namespace digest {
class digests_array_t;
}
namespace io::block {
class zero_block_digest_t;
}

namespace alglib::transmission {

// An area source in front of a file's source that knows one filter digest
// per block: data areas pass as they are, and each sparse area is cut into
// runs of blocks whose filter digest already is the zero-block digest
// (unchanged areas, nothing to write) and runs that stay sparse. No area it
// makes is longer than the most blocks per area; area ids stay consecutive
// over the whole stream. Read by one thread at a time; no lock.
//
// A sparse area whose split fails (a short last block that would not end
// its chunk, a digest that cannot be compared) is logged and passes whole.
class sparse_filter_read_dev : public io::area::area_read_dev_t {
 public:
  static constexpr std::uint64_t kMaxAreaBytes = 1024 * 1024 * 1024;
  static constexpr std::uint64_t kMaxAreaBlocksWithoutBlockSize = 1024;

  sparse_filter_read_dev(std::shared_ptr<io::area::area_read_dev_t> source,
                         std::shared_ptr<digest::digests_array_t> filterDigests, std::uint64_t blockSize);
  ~sparse_filter_read_dev() override;

  // The pending parts of a split first, then the source's next area (its id
  // shifted past the extra areas made so far); null at the end.
  io::area::area_ptr_t ReadArea() override;
  std::string GetName() override { return m_source->GetName(); }
  // The source first, then this device.
  void SetMaxAreaBlocks(std::uint64_t count) override;
  std::uint64_t GetMaxAreaBlocks() const { return m_maxAreaBlocks; }

 private:
  // Filler areas of one kind over blocks [start, stop) of the area being
  // split, at most the most blocks each, made one at a time so that a long
  // run costs no memory up front.
  class chunks_t {
   public:
    // Fails when the range needs more than one chunk and its last block is
    // shorter than the first chunk's.
    chunks_t(std::shared_ptr<io::area::CFillerArea> area, std::uint64_t start, std::uint64_t stop, bool sparse,
             std::uint64_t firstId, std::uint64_t maxBlocks);
    std::uint64_t GetCount() const;
    bool Done() const { return m_next >= m_stop; }
    io::area::area_ptr_t Next();

   private:
    std::shared_ptr<io::area::CFillerArea> m_area;
    std::uint64_t m_next;
    std::uint64_t m_stop;
    bool m_sparse;
    std::uint64_t m_id;
    std::uint64_t m_maxBlocks;
  };

  struct split_t {
    std::vector<io::area::area_ptr_t> areas;
    // The uncovered tail, made on demand after `areas`.
    std::optional<chunks_t> tail;
    std::uint64_t GetCount() const { return areas.size() + (tail ? tail->GetCount() : 0); }
  };

  split_t Split(const io::area::area_ptr_t& area);
  io::area::area_ptr_t TakePending();

  std::shared_ptr<io::area::area_read_dev_t> m_source;
  std::shared_ptr<digest::digests_array_t> m_filterDigests;
  std::deque<io::area::area_ptr_t> m_pending;
  std::optional<chunks_t> m_pendingTail;
  std::shared_ptr<io::block::zero_block_digest_t> m_zeroDigest;
  std::uint64_t m_maxAreaBlocks;
  std::uint64_t m_idShift = 0;
};

}  // namespace alglib::transmission
