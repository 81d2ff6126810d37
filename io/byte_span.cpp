// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/byte_span.h"

#include "core/exc/exceptions.h"

namespace io::detail {

// Throws the errors for steps that would leave a view; the header's template calls these and so
// needs no exception include.
void throw_span_seek(std::uint64_t size, std::uint64_t seek) {
  throw exc::runtime_exc_t("Out of bounds. Span size: [%1], Seek: [%2]", size, seek);
}

void throw_span_shrink(std::uint64_t size, std::uint64_t newSize) {
  throw exc::runtime_exc_t("Out of bounds. Span size: [%1], New size: [%2]", size, newSize);
}

}  // namespace io::detail
