// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "io/block/large_page_allocator.h"

namespace io::block {

// Byte storage of block data. Its size is the number of usable bytes.
using storage_t = std::vector<std::uint8_t, large_page_allocator_t<std::uint8_t>>;
using storage_ptr_t = std::shared_ptr<storage_t>;

// Process-wide pool of block storage: keeps up to 17 released vectors ordered
// by size and hands them out again unchanged (not cleared), so the steady flow
// of blocks neither allocates nor zero-fills. Only new vectors are zeroed.
// Any thread; one mutex held for one lookup and one insert or removal.
class bufs_pool_t {
 public:
  // Returns keep a vector while the pool holds at most 16 (so up to 17).
  static constexpr std::size_t kMaxPooled = 17;

  bufs_pool_t();
  bufs_pool_t(const bufs_pool_t&) = delete;
  bufs_pool_t& operator=(const bufs_pool_t&) = delete;

  // The process-wide pool, made on first use through the singleton manager
  // (whose failures pass on); weakly cached.
  static std::shared_ptr<bufs_pool_t> Instance();

  // The smallest pooled vector of at least `size` bytes (the earliest
  // returned among equal sizes), else a new zero-filled one of exactly `size`.
  storage_ptr_t Take(std::uint64_t size);
  // Take, then `size` bytes copied from `source` to the start.
  storage_ptr_t Take(std::uint64_t size, const void* source);
  // A pooled vector of exactly `size` bytes, else a new zero-filled one.
  storage_ptr_t TakeExact(std::uint64_t size);
  // Gives back a vector nobody else will use; dropped when the pool is full.
  void Return(storage_ptr_t storage);

  std::uint64_t GetPooledCount() const;

 private:
  using map_t = std::multimap<std::uint64_t, storage_ptr_t>;

  storage_ptr_t TakeFrom(map_t::iterator it);
  static storage_ptr_t MakeNew(std::uint64_t size);

  mutable std::mutex m_lock;
  map_t m_map;
  // Map nodes of taken vectors, reused by Return so that steady traffic
  // allocates no map nodes either.
  std::vector<map_t::node_type> m_spareNodes;
};

}  // namespace io::block
