// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "io/pool/pools_mngr.h"

namespace pool {

// A byte vector borrowed from the pools manager's byte-vector pool and handed
// back when the last copy goes. Copies share the vector. A reused vector keeps
// its capacity, so sizing it within that capacity allocates nothing; its bytes
// are unspecified until written, except those appended by growing.
class pooled_buffer_t : public CObjPool<byte_vector_t>::CObjRef {
 public:
  using base_t = CObjPool<byte_vector_t>::CObjRef;

  // Empty: no vector.
  pooled_buffer_t() noexcept = default;
  pooled_buffer_t(base_t ref) noexcept : base_t(std::move(ref)) {}
  // A vector from the pool with the length `size`.
  explicit pooled_buffer_t(std::uint64_t size);
  // A vector from the pool holding a copy of the bytes.
  explicit pooled_buffer_t(const byte_vector_t& source);
  pooled_buffer_t(const void* data, std::uint64_t size);

  // Lets the current vector go, takes one from the pool and gives it the length.
  void resize(std::uint64_t size);
  // resize to the length of the bytes, then one copy of them.
  void assign(const void* data, std::uint64_t size);
  void assign(const byte_vector_t& bytes) { assign(bytes.data(), bytes.size()); }

  // Length 0 for an empty buffer.
  std::uint64_t size() const noexcept { return IsEmpty() ? 0 : get()->size(); }
  const char* data() const noexcept { return IsEmpty() ? nullptr : get()->data(); }
  char* data() noexcept { return IsEmpty() ? nullptr : get()->data(); }
  // Same length and bytes; an empty buffer equals an empty vector.
  bool EqualBytes(const void* bytes, std::uint64_t size) const noexcept;
};

}  // namespace pool
