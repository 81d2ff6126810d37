// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/binary_stream.h"

#include "core/exc/exceptions.h"

namespace io {

void throw_short_write(std::uint64_t written, std::uint64_t expected) {
  throw exc::runtime_exc_t("Failed to write value to the binary stream: written less bytes (%1) than expected (%2).",
                           written, expected);
}

void throw_short_read(std::uint64_t received, std::uint64_t expected) {
  throw exc::runtime_exc_t(
      "Failed to retrieve value from the binary stream: received less bytes (%1) than expected (%2).", received,
      expected);
}

void throw_short_string_read(std::uint64_t received, std::uint64_t expected) {
  throw exc::runtime_exc_t("Failed to retrieve string from the IO device: received less bytes (%1) than expected (%2).",
                           received, expected);
}

void write_exact(IWriteOnlyDev& device, const void* buffer, std::uint64_t size) {
  const std::uint64_t written = device.Write(buffer, size);
  if (written != size) throw_short_write(written, size);
}

void read_exact(IReadOnlyDev& device, void* buffer, std::uint64_t size) {
  const std::uint64_t received = device.Read(buffer, size);
  if (received != size) throw_short_read(received, size);
}

}  // namespace io
