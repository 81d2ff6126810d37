/*
 * Prints an exception's text to standard error, one line per call.
 */
#include "io/log_seam.h"

#include <cstdio>

namespace io {

void log_exception(const std::exception& e) noexcept {
  std::fprintf(stderr, "error: %s\n", e.what());
}

}  // namespace io
