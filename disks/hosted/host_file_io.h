// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace filesys {
class filesys_object_i;
}

namespace disklib::hosted {

// The whole range through the file object's 32-bit calls; the byte count
// actually moved, which falls short only at the end of the file.
std::uint64_t ReadFully(filesys::filesys_object_i& file, std::uint64_t offset, void* buffer, std::uint64_t size);
// Throws when the file takes fewer bytes.
void WriteFully(filesys::filesys_object_i& file, std::uint64_t offset, const void* buffer, std::uint64_t size);

}  // namespace disklib::hosted
