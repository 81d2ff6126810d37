// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3disk/part_buffer_pool.h"

#include <utility>

namespace disklib::amazon_s3 {

CPartBufferPool::buffer_t CPartBufferPool::Acquire(std::uint64_t partSize) {
  {
    const std::lock_guard guard(m_lock);
    if (!m_free.empty()) {
      buffer_t buffer = std::move(m_free.back());
      m_free.pop_back();
      return buffer;
    }
    if (m_allocated >= m_capacity) return {};
    ++m_allocated;
  }
  // A part's room is made outside the lock: the continuations that give
  // buffers back do not wait for it.
  try {
    auto buffer = std::make_shared<cnt::array_t<char>>();
    buffer->reserve(static_cast<std::size_t>(partSize));
    return buffer;
  } catch (...) {
    const std::lock_guard guard(m_lock);
    --m_allocated;
    throw;
  }
}

void CPartBufferPool::Release(buffer_t buffer) {
  if (!buffer) return;
  buffer->clear();
  const std::lock_guard guard(m_lock);
  m_free.push_back(std::move(buffer));
}

void CPartBufferPool::Clear() {
  const std::lock_guard guard(m_lock);
  m_allocated -= m_free.size();
  m_free.clear();
}

std::uint64_t CPartBufferPool::GetAllocated() const {
  const std::lock_guard guard(m_lock);
  return m_allocated;
}

}  // namespace disklib::amazon_s3
