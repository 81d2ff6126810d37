// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/aligned_buf.h"

#include <cstring>

namespace io {

aligned_buf_t::~aligned_buf_t() { Release(); }

void aligned_buf_t::Release() {
  FreeBlock(m_data);
  m_data = nullptr;
  m_size = 0;
}

void* aligned_buf_t::Reserve(std::uint64_t size) {
  if (m_data != nullptr && m_size >= size) return m_data;
  Release();
  std::uint64_t rounded = 0;
  m_data = AllocateBlock(m_alignment, size, rounded);
  m_size = rounded;
  if (rounded != 0) std::memset(m_data, 0, rounded);
  return m_data;
}

}  // namespace io
