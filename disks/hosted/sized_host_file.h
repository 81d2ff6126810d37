// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/io/host_file.h"

namespace disklib::hosted {

// A new image file of exactly size bytes, positioned at 0, read and write:
// created, or an existing file cut or grown to the size. The bytes the
// caller does not write read as zeroes only where the file did not exist or
// was shorter (the Windows build truncates first, so there always).
io::host_file_ptr_t CreateSizedHostFile(const std::wstring& path, std::uint64_t size);

}  // namespace disklib::hosted
