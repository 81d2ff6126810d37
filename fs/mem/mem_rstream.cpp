// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/mem/mem_rstream.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"

namespace fslib {

// Copies a slot's bytes out front to back, refusing a null array up front because the other
// methods use it unchecked.
mem_rstream_t::mem_rstream_t(const std::string& path, mem_slot_buf_ptr_t data) : m_path(path), m_data(std::move(data)) {
  if (!m_data) throw exc::runtime_exc_t("Memory read stream has no data. Path: [%1].", path);
}

std::uint64_t mem_rstream_t::SeekTo(std::uint64_t) {
  throw exc::runtime_exc_t("mem_rstream_t::SeekTo is not implemented.");
}

std::uint64_t mem_rstream_t::Read(void* buffer, std::uint64_t size) {
  // The array may have shrunk below the position since the last read.
  const std::uint64_t available = m_data->size();
  // Also keeps the unsigned subtraction below from wrapping.
  if (m_position >= available) return 0;
  // With 10 bytes in the array and the position at 6, a request for 8 copies 4.
  const std::uint64_t count = std::min(size, available - m_position);
  std::memcpy(buffer, m_data->data() + m_position, count);
  m_position += count;
  return count;
}

}  // namespace fslib
