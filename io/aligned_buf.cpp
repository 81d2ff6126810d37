// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/aligned_buf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/posix/errno_exc.h"
#include "core/util/format.h"

namespace io {

aligned_buf_t::~aligned_buf_t() { Release(); }

void aligned_buf_t::Release() {
  std::free(m_data);
  m_data = nullptr;
  m_size = 0;
}

void* aligned_buf_t::Reserve(std::uint64_t size) {
  if (m_data != nullptr && m_size >= size) return m_data;
  Release();
  const std::uint64_t mask = m_alignment - 1;
  // A size within one alignment of 2^64 cannot be rounded up.
  if (size > UINT64_MAX - mask)
    throw posix::errno_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'", util::to_str(m_alignment),
                             util::to_str(size), ENOMEM);
  const std::uint64_t rounded = (size + mask) & ~mask;
  void* block = nullptr;
  const int error = posix_memalign(&block, m_alignment, rounded);
  if (error != 0)
    throw posix::errno_exc_t("Failed to allocate buffer with alignment '%1' of size '%2'", util::to_str(m_alignment),
                             util::to_str(rounded), error);
  m_data = block;
  m_size = rounded;
  if (rounded != 0) std::memset(m_data, 0, rounded);
  return m_data;
}

}  // namespace io
