// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"

// Binary streams over memory for the targets that read or write records
// through one.
namespace fuzzsupport {

// A stream over a memory device that holds the bytes, positioned at 0.
inline io::binary_stream_tt stream_over(const std::uint8_t* data, std::size_t size) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  if (size != 0) device->Write(data, size);
  device->seek(0);
  return io::binary_stream_tt(device);
}

// Every byte the memory device under the stream holds.
inline std::string written(const io::binary_stream_tt& stream) {
  const auto buffer = std::dynamic_pointer_cast<io::mem_dev_tt<>>(stream.get_stream_device())->get_buffer();
  return std::string(buffer->data(), buffer->size());
}

}  // namespace fuzzsupport
