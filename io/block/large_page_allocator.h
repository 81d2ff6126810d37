// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace io::block {

namespace detail {
// Memory of at least `bytes` (a large request: whole huge pages, aligned to them, the system
// asked to back them with huge pages); std::bad_alloc when there is none.
void* AllocateLarge(std::size_t bytes);
void DeallocateLarge(void* memory, std::size_t bytes) noexcept;
}  // namespace detail

// Block data comes in buffers of a megabyte or more, newly made at the start of every transfer:
// with ordinary pages each buffer costs hundreds of page faults on its first touch, which on the
// reading thread stall the whole pipeline. Requests from kLargeRequest up are served in whole huge
// pages; smaller ones as by the standard allocator.
template <typename T>
class large_page_allocator_t {
 public:
  using value_type = T;
  static constexpr std::size_t kLargeRequest = std::size_t{1} << 20;

  large_page_allocator_t() noexcept = default;
  template <typename U>
  large_page_allocator_t(const large_page_allocator_t<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLargeRequest) return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
    return static_cast<T*>(detail::AllocateLarge(bytes));
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLargeRequest) {
      ::operator delete (memory, std::align_val_t{alignof(T)});
      return;
    }
    detail::DeallocateLarge(memory, bytes);
  }

  template <typename U>
  bool operator==(const large_page_allocator_t<U>&) const noexcept {
    return true;
  }
};

}  // namespace io::block
