// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/write_all.h"

#include "core/io/binary_stream.h"

namespace io {

void write_all(IWriteOnlyDev& device, const void* buffer, std::uint64_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t written = device.Write(bytes + done, size - done);
    // Zero would repeat the loop forever, and an excessive count would end it as a success. With
    // size 10, writes of 4 and then 0 report 4 of 10.
    if (written == 0 || written > size - done) throw_short_write(done, size);
    done += written;
  }
}

}  // namespace io
