// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace filesys {
class host_file_object_t;
}

namespace disklib::hosted {

// The whole range through the file object's 32-bit calls; the byte count
// actually moved, which falls short only at the end of the file.
std::uint64_t ReadFully(filesys::host_file_object_t& file, std::uint64_t offset, void* buffer, std::uint64_t size);
// Throws when the file takes fewer bytes.
void WriteFully(filesys::host_file_object_t& file, std::uint64_t offset, const void* buffer, std::uint64_t size);

}  // namespace disklib::hosted
