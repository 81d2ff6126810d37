// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/bufs_pool.h"

#include <cstring>
#include <shared_mutex>

#include "core/util/singleton_manager.h"

namespace io::block {

// Pools released storage vectors in a multimap keyed by their byte size, so a request is answered
// by a key search. TakeFrom moves the emptied map node to a spare list, and Return refills such a
// node instead of allocating one. Both containers change only under m_lock, while new vectors are
// made after it is released. Reserving 17 places here means that parking a node does not
// reallocate the list.
bufs_pool_t::bufs_pool_t() { m_spareNodes.reserve(kMaxPooled); }

namespace {

struct instance_cache_t {
  std::shared_mutex lock;
  std::weak_ptr<bufs_pool_t> pool;
};

instance_cache_t& instance_cache() {
  // Never destroyed: buffers released during exit may still ask.
  static auto* cache = new instance_cache_t();
  return *cache;
}

}  // namespace

std::shared_ptr<bufs_pool_t> bufs_pool_t::Instance() {
  instance_cache_t& cache = instance_cache();
  {
    std::shared_lock<std::shared_mutex> shared(cache.lock);
    // The cache holds a weak pointer, so it does not keep the pool alive; once the last owner is
    // gone this yields null.
    if (auto pool = cache.pool.lock()) return pool;
  }
  std::unique_lock<std::shared_mutex> exclusive(cache.lock);
  // Another thread may have filled the cache between the two locks.
  if (auto pool = cache.pool.lock()) return pool;
  auto pool = util::CSingletonManager::GetSingleton<bufs_pool_t>();
  cache.pool = pool;
  return pool;
}

storage_ptr_t bufs_pool_t::MakeNew(std::uint64_t size) {
  return std::make_shared<storage_t>(static_cast<std::size_t>(size));
}

// Called with the lock held.
storage_ptr_t bufs_pool_t::TakeFrom(map_t::iterator it) {
  map_t::node_type node = m_map.extract(it);
  storage_ptr_t storage = std::move(node.mapped());
  if (m_spareNodes.size() < kMaxPooled) m_spareNodes.push_back(std::move(node));
  return storage;
}

storage_ptr_t bufs_pool_t::Take(std::uint64_t size) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // With 4096 and 12288 pooled, a request for 8192 gets the 12288 vector.
    auto it = m_map.lower_bound(size);
    if (it != m_map.end()) return TakeFrom(it);
  }
  return MakeNew(size);
}

storage_ptr_t bufs_pool_t::Take(std::uint64_t size, const void* source) {
  storage_ptr_t storage = Take(size);
  if (size != 0) std::memcpy(storage->data(), source, static_cast<std::size_t>(size));
  return storage;
}

storage_ptr_t bufs_pool_t::TakeExact(std::uint64_t size) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_map.find(size);
    if (it != m_map.end()) return TakeFrom(it);
  }
  return MakeNew(size);
}

void bufs_pool_t::Return(storage_ptr_t storage) {
  if (!storage) return;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_map.size() > kMaxPooled - 1) return;
  // Read before the moves below empty the pointer.
  const std::uint64_t key = storage->size();
  if (!m_spareNodes.empty()) {
    map_t::node_type node = std::move(m_spareNodes.back());
    m_spareNodes.pop_back();
    node.key() = key;
    node.mapped() = std::move(storage);
    // Equal keys: inserted after the existing ones, as insert does.
    m_map.insert(std::move(node));
  } else {
    m_map.emplace(key, std::move(storage));
  }
}

std::uint64_t bufs_pool_t::GetPooledCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_map.size();
}

}  // namespace io::block
