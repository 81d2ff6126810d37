// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/secure_zero.h"

namespace util {

void secure_zero(void* buffer, std::size_t length) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) p[i] = 0;
}

}  // namespace util
