#include "io/pool/obj_pool.h"

#include "core/exc/exceptions.h"
#include "io/log_seam.h"

namespace pool::detail {

void throw_pool_error(const char* text) {
  throw exc::runtime_exc_t(text);
}

void log_release_failure(const std::exception& e) noexcept {
  io::log_exception(e);
}

}  // namespace pool::detail
