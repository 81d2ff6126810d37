// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/crypto/sec_allocator.h"

namespace util {

using byte_vector_t = std::vector<std::uint8_t>;
// The shared byte vector that byte conversions hand out.
using byte_vector_ptr_t = std::shared_ptr<byte_vector_t>;
// Wiping byte vector: every buffer it releases (also when growing) is zeroed first.
using sec_byte_vector_t = std::vector<std::uint8_t, crypto::sec_allocator_t<std::uint8_t>>;

}  // namespace util
