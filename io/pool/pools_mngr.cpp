// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/pool/pools_mngr.h"

#include <mutex>
#include <shared_mutex>

#include "core/util/singleton_manager.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"

namespace pool {

CPoolsMngr::CPoolsMngr()
    : m_contentBufs(std::make_shared<content_buf_pool_t>()),
      m_dataBlocks(std::make_shared<data_block_pool_t>()),
      m_fibBlocks(std::make_shared<fib_block_pool_t>()),
      m_byteVectors(std::make_shared<byte_vector_pool_t>()) {}

CPoolsMngr::~CPoolsMngr() {
  // Reverse order: a FIB block on its free list may hold a data block,
  // which holds content and digest references.
  m_byteVectors.reset();
  m_fibBlocks.reset();
  m_dataBlocks.reset();
  m_contentBufs.reset();
}

namespace {

struct instance_cache_t {
  std::shared_mutex lock;
  std::weak_ptr<CPoolsMngr> manager;
};

instance_cache_t& instance_cache() {
  // Never destroyed: references released during exit may still ask.
  static auto* cache = new instance_cache_t();
  return *cache;
}

}  // namespace

std::shared_ptr<CPoolsMngr> CPoolsMngr::InstanceShared() {
  instance_cache_t& cache = instance_cache();
  {
    std::shared_lock<std::shared_mutex> shared(cache.lock);
    if (auto manager = cache.manager.lock()) return manager;
  }
  std::unique_lock<std::shared_mutex> exclusive(cache.lock);
  if (auto manager = cache.manager.lock()) return manager;
  auto manager = util::CSingletonManager::GetSingleton<CPoolsMngr>();
  cache.manager = manager;
  return manager;
}

CPoolsMngr* CPoolsMngr::Instance() { return InstanceShared().get(); }

}  // namespace pool
