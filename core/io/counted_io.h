// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"

namespace io {

// Reading and writing of the record forms whose fields are fixed-width
// little-endian values and u32-counted byte strings, on any device (a
// binary stream is one). Counts come from the data and are read with
// read_bounded (bounded_read.h).

void write_u32(io_dev_t& device, std::uint32_t value);
void write_u64(io_dev_t& device, std::uint64_t value);
std::uint32_t read_u32(io_dev_t& device);
std::uint64_t read_u64(io_dev_t& device);

// u32 byte count (refused with the checked narrowing above 4 GiB), then the bytes.
void write_counted(io_dev_t& device, const void* data, std::uint64_t size);
// The u32 count, then read_counted_body.
void read_counted(io_dev_t& device, std::string& out);
// `count` bytes into `out` (replacing its content). A count beyond what the
// device holds fails before anything is allocated, with the stream's
// "Failed to retrieve string from the IO device: ..." text.
void read_counted_body(io_dev_t& device, std::uint32_t count, std::string& out);
void read_counted_body(io_dev_t& device, std::uint32_t count, std::vector<std::uint8_t>& out);

}  // namespace io
