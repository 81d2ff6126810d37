// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/crypto/sec_allocator.h"
#include "core/io/array.h"

namespace crypto {

// Key material and every blob that holds it: the storage is wiped before it
// is freed, also when the array grows.
using sec_array_t = cnt::array_t<char, sec_allocator_t<char>>;
using sec_array_ptr_t = std::shared_ptr<sec_array_t>;
// Plain bytes: digests, identifiers, data that is no secret.
using byte_array_t = cnt::array_t<char>;
using byte_array_ptr_t = std::shared_ptr<byte_array_t>;

}  // namespace crypto
