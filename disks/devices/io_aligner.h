// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace io {

// Turns a request into the whole aligned sectors that cover it, with a
// bounce buffer of its own that every call reuses. One thread at a time.
class io_aligner_t {
 public:
  struct window_t {
    std::uint64_t alignedOffset = 0;
    std::uint8_t* bounce = nullptr;
    std::uint64_t alignedSize = 0;
  };

  // A power of two, not 0.
  explicit io_aligner_t(std::uint32_t alignment = 512, bool alignMemory = true);

  std::uint32_t GetAlignment() const { return m_alignment; }
  bool GetAlignMemory() const { return m_alignMemory; }
  void SetAlignment(std::uint32_t alignment);

  // Offset, size and (with the align-memory flag) the buffer's address are
  // multiples of the alignment.
  bool IsAligned(std::uint64_t offset, const void* buffer, std::uint64_t size) const;
  // Valid until the next GetWindow on this aligner.
  window_t GetWindow(std::uint64_t offset, std::uint64_t size);

 private:
  std::uint32_t m_alignment;
  bool m_alignMemory;
  std::vector<std::uint8_t> m_bounce;
};

}  // namespace io
