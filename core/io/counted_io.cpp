// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/counted_io.h"

#include "core/io/binary_stream.h"

namespace io {

void write_u32(io_dev_t& device, std::uint32_t value) { write_exact(device, &value, sizeof(value)); }
void write_u64(io_dev_t& device, std::uint64_t value) { write_exact(device, &value, sizeof(value)); }

std::uint32_t read_u32(io_dev_t& device) {
  std::uint32_t value = 0;
  read_exact(device, &value, sizeof(value));
  return value;
}

std::uint64_t read_u64(io_dev_t& device) {
  std::uint64_t value = 0;
  read_exact(device, &value, sizeof(value));
  return value;
}

void write_counted(io_dev_t& device, const void* data, std::uint64_t size) {
  const auto count = util::checked_cast<std::uint32_t>(size);
  write_u32(device, count);
  if (count != 0) write_exact(device, data, count);
}

void read_counted(io_dev_t& device, std::string& out) { read_counted_body(device, read_u32(device), out); }

void read_counted_body(io_dev_t& device, std::uint32_t count, std::string& out) {
  read_bounded(device, count, out, &throw_short_string_read);
}
void read_counted_body(io_dev_t& device, std::uint32_t count, std::vector<std::uint8_t>& out) {
  read_bounded(device, count, out, &throw_short_string_read);
}

}  // namespace io
