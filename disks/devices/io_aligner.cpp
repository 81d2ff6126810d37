// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/io_aligner.h"

#include <limits>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace io {
namespace {

// Rounds requests outward to whole aligned blocks and lends memory for the transfer. IsAligned
// tells whether a request can go as it is; for the others GetWindow gives the range to transfer,
// and the requested bytes then lie offset - alignedOffset into the bounce buffer. All the masking
// relies on SetAlignment having refused anything but a power of two.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

io_aligner_t::io_aligner_t(std::uint32_t alignment, bool alignMemory) : m_alignment(512), m_alignMemory(alignMemory) {
  SetAlignment(alignment);
}

void io_aligner_t::SetAlignment(std::uint32_t alignment) {
  // The window arithmetic masks with alignment - 1.
  if (!IsPowerOfTwo(alignment))
    throw exc::runtime_exc_t("I/O alignment %1 is not a power of two.", util::to_str(alignment));
  m_alignment = alignment;
}

bool io_aligner_t::IsAligned(std::uint64_t offset, const void* buffer, std::uint64_t size) const {
  const std::uint64_t mask = m_alignment - 1;
  if ((offset & mask) != 0 || (size & mask) != 0) return false;
  return !m_alignMemory || (reinterpret_cast<std::uintptr_t>(buffer) & mask) == 0;
}

io_aligner_t::window_t io_aligner_t::GetWindow(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t mask = m_alignment - 1;
  window_t window;
  window.alignedOffset = offset & ~mask;
  const std::uint64_t head = offset - window.alignedOffset;
  if (size > std::numeric_limits<std::uint64_t>::max() - head - mask)
    throw exc::runtime_exc_t("I/O request of %1 bytes at offset %2 is too large to align.", util::to_str(size),
                             util::to_str(offset));
  // With alignment 512, offset 1000 and size 100 give alignedOffset 512, head 488 and alignedSize
  // (100 + 488 + 511) & ~511 = 1024.
  window.alignedSize = (size + head + mask) & ~mask;
  const std::uint64_t room = window.alignedSize + (m_alignMemory ? m_alignment : 0);
  if (room > m_bounce.max_size()) throw std::bad_alloc();
  m_bounce.resize(static_cast<std::size_t>(room));
  auto start = reinterpret_cast<std::uintptr_t>(m_bounce.data());
  // Rounding up skips at most mask bytes, which the extra m_alignment bytes in room cover: with
  // 512, address 0x1010 becomes 0x1200.
  if (m_alignMemory) start = (start + mask) & ~static_cast<std::uintptr_t>(mask);
  window.bounce = reinterpret_cast<std::uint8_t*>(start);
  return window;
}

}  // namespace io
