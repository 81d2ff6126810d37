// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include "io/pool/obj_pool.h"

namespace io::block {
class CContentBuf;
class CDataBlock;
class CFibBlock;
}  // namespace io::block

namespace pool {

// The byte vectors of digests and scratch data.
using byte_vector_t = std::vector<char>;

// Holds one pool per pooled type for the whole process. Each pooled type
// fetches its own pool through its accessor; there is no lookup by type.
class CPoolsMngr {
 public:
  using content_buf_pool_t = TObjPoolEx<io::block::CContentBuf>;
  using data_block_pool_t = CObjPool<io::block::CDataBlock>;
  using fib_block_pool_t = CObjPool<io::block::CFibBlock>;
  using byte_vector_pool_t = CObjPool<byte_vector_t>;

  CPoolsMngr();
  ~CPoolsMngr();
  CPoolsMngr(const CPoolsMngr&) = delete;
  CPoolsMngr& operator=(const CPoolsMngr&) = delete;

  // Made on first use through the singleton manager, whose failures pass on.
  // The accessor caches only a weak reference: the singleton manager alone
  // decides how long the pools manager lives.
  static std::shared_ptr<CPoolsMngr> InstanceShared();
  // Valid while the singleton manager holds the pools manager; use it at once.
  static CPoolsMngr* Instance();

  std::shared_ptr<content_buf_pool_t> GetContentBufPool() const { return m_contentBufs; }
  std::shared_ptr<data_block_pool_t> GetDataBlockPool() const { return m_dataBlocks; }
  std::shared_ptr<fib_block_pool_t> GetFibBlockPool() const { return m_fibBlocks; }
  std::shared_ptr<byte_vector_pool_t> GetByteVectorPool() const { return m_byteVectors; }

 private:
  std::shared_ptr<content_buf_pool_t> m_contentBufs;
  std::shared_ptr<data_block_pool_t> m_dataBlocks;
  std::shared_ptr<fib_block_pool_t> m_fibBlocks;
  std::shared_ptr<byte_vector_pool_t> m_byteVectors;
};

// A reused byte vector keeps its bytes; the holder sets the length.
template <>
struct obj_pool_traits<byte_vector_t> {
  static byte_vector_t* Make() { return new byte_vector_t(); }
  static void Reinit(byte_vector_t&) {}
  static void Returned(byte_vector_t&) noexcept {}
};

}  // namespace pool
