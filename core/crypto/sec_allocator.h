#pragma once

#include <cstddef>
#include <memory>

#include "core/util/secure_zero.h"

namespace crypto {

// Allocator of buffers that hold key material: allocation as usual, but a
// buffer is wiped over its whole capacity before it is freed, so neither
// release nor growth of a container leaves a copy of the secret behind.
template <class T>
class sec_allocator_t {
 public:
  using value_type = T;

  sec_allocator_t() noexcept = default;
  template <class U>
  sec_allocator_t(const sec_allocator_t<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }

  void deallocate(T* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    util::secure_zero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  bool operator==(const sec_allocator_t<U>&) const noexcept {
    return true;
  }
};

}  // namespace crypto
