// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/io/array.h"

namespace disklib::amazon_s3 {

// The part buffers of one write stream: at most `capacity` exist at once, so
// the stream's memory is capacity times the part size. A buffer returns when
// its upload succeeded and is handed out again last in, first out, with its
// room kept. The writer thread acquires, upload continuations release; every
// operation takes the pool's lock.
class CPartBufferPool {
 public:
  using buffer_t = std::shared_ptr<cnt::array_t<char>>;

  explicit CPartBufferPool(std::uint64_t capacity) : m_capacity(capacity) {}
  CPartBufferPool(const CPartBufferPool&) = delete;
  CPartBufferPool& operator=(const CPartBufferPool&) = delete;

  // An empty buffer with room for one part, or none while every buffer that
  // may exist is out.
  buffer_t Acquire(std::uint64_t partSize);
  void Release(buffer_t buffer);
  // Frees the buffers that are back; those still out stay counted.
  void Clear();

  std::uint64_t GetCapacity() const { return m_capacity; }
  std::uint64_t GetAllocated() const;

 private:
  const std::uint64_t m_capacity;
  std::uint64_t m_allocated = 0;
  mutable std::mutex m_lock;
  std::vector<buffer_t> m_free;
};

}  // namespace disklib::amazon_s3
