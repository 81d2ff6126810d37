// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/pool/pooled_buffer.h"

#include <cstring>
#include <exception>

namespace pool {

// Fills pooled byte vectors: the constructors and assign all go through resize, which trades the
// held vector for one from the pool.
pooled_buffer_t::pooled_buffer_t(std::uint64_t size) { resize(size); }

pooled_buffer_t::pooled_buffer_t(const byte_vector_t& source) { assign(source); }

pooled_buffer_t::pooled_buffer_t(const void* data, std::uint64_t size) { assign(data, size); }

void pooled_buffer_t::resize(std::uint64_t size) {
  // Going first lets Take reuse this very vector if no copy shares it.
  Release();
  base_t taken = CPoolsMngr::InstanceShared()->GetByteVectorPool()->Take();
  // A failed resize gives the vector back before the failure passes on.
  taken->resize(static_cast<std::size_t>(size));
  // Reached only on success; after a failure above this buffer stays empty.
  base_t::operator=(std::move(taken));
}

void pooled_buffer_t::assign(const void* data, std::uint64_t size) {
  resize(size);
  // An empty source may have a null pointer, which memcpy must not get.
  if (size != 0) std::memcpy(get()->data(), data, static_cast<std::size_t>(size));
}

bool pooled_buffer_t::EqualBytes(const void* bytes, std::uint64_t count) const noexcept {
  if (size() != count) return false;
  return count == 0 || std::memcmp(data(), bytes, static_cast<std::size_t>(count)) == 0;
}

}  // namespace pool
