// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/io/io_dev.h"

namespace io {

// Writes all `size` bytes, calling the device again after a partial write.
// A write that takes nothing (or claims more than asked) fails with the
// stream's short-write message, naming the bytes taken in total.
void write_all(IWriteOnlyDev& device, const void* buffer, std::uint64_t size);

}  // namespace io
