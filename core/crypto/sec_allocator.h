// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>

#include "core/util/secure_zero.h"

namespace crypto {

// Allocator of buffers that hold key material: allocation as usual, but a
// buffer is wiped over its whole capacity before it is freed, so neither
// release nor growth of a container leaves a copy of the secret behind.
// Base does the allocating (tests put a checking allocator there).
template <class T, class Base = std::allocator<T>>
class sec_allocator_t {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = sec_allocator_t<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };

  sec_allocator_t() noexcept = default;
  template <class U, class B>
  sec_allocator_t(const sec_allocator_t<U, B>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator_traits<Base>::allocate(m_base, n); }

  void deallocate(T* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    util::secure_zero(p, n * sizeof(T));
    std::allocator_traits<Base>::deallocate(m_base, p, n);
  }

  template <class U, class B>
  bool operator==(const sec_allocator_t<U, B>&) const noexcept {
    return true;
  }

 private:
  [[no_unique_address]] Base m_base;
};

}  // namespace crypto
