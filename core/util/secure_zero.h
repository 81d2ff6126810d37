// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace util {

// Sets every byte to 0 in a way the compiler may not drop as a dead store:
// the buffer is about to be freed or reused and held a secret.
void secure_zero(void* buffer, std::size_t length);

}  // namespace util
