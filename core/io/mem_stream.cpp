// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/mem_stream.h"

#include "core/exc/exceptions.h"

namespace io::detail {

// Kept out of the header's templates, so each array type shares one copy of the message. The
// position is still the old one, since seek assigns only after its check.
void throw_mem_seek_error(std::uint64_t size, std::uint64_t position, std::uint64_t offset) {
  throw exc::runtime_exc_t(
      "Failed to seek memory stream pointer : out of the buffer (buffer size '%1', current offset '%2', seek offset "
      "'%3').",
      size, position, offset);
}

// A backward step arrives here as its unsigned value: at position 3, skip(-5) wraps to a target
// far above the size and passes 18446744073709551611 as the move.
void throw_mem_skip_error(std::uint64_t size, std::uint64_t position, std::uint64_t move) {
  throw exc::runtime_exc_t(
      "Failed to seek memory stream pointer : out of the buffer (buffer size '%1', current offset '%2', seek size "
      "'%3').",
      size, position, move);
}

void throw_not_mem_dev() {
  throw exc::runtime_exc_t("Failed to cast binary stream device to memory RW device object.");
}

}  // namespace io::detail
