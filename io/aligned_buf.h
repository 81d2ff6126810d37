// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace io {

// A growable block with a fixed alignment (4096) that write streams hand to
// callers to fill. Owns the block; not copyable.
class aligned_buf_t {
 public:
  static constexpr std::uint64_t kDefaultAlignment = 4096;

  aligned_buf_t() = default;
  aligned_buf_t(const aligned_buf_t&) = delete;
  aligned_buf_t& operator=(const aligned_buf_t&) = delete;
  ~aligned_buf_t();

  // A block of at least `size` bytes. The held block when it is big enough
  // (contents kept); otherwise a new zero-filled block of `size` rounded up
  // to the alignment. On failure the buffer holds no block.
  void* Reserve(std::uint64_t size);

  void* GetData() const { return m_data; }
  std::uint64_t GetSize() const { return m_size; }
  std::uint64_t GetAlignment() const { return m_alignment; }

 private:
  void Release();
  // The build's aligned allocator: a block of size rounded up to the
  // alignment, or the allocation failure "Failed to allocate buffer with
  // alignment '%1' of size '%2'" with the system's error.
  static void* AllocateBlock(std::uint64_t alignment, std::uint64_t size, std::uint64_t& rounded);
  static void FreeBlock(void* block);

  void* m_data = nullptr;
  std::uint64_t m_size = 0;
  std::uint64_t m_alignment = kDefaultAlignment;
};

}  // namespace io
