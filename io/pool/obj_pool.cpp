// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/pool/obj_pool.h"

#include "core/exc/exceptions.h"
#include "logging/exc_report.h"

namespace pool::detail {

// Keeps throwing and logging out of the pool templates, so their header needs neither the
// exception nor logging headers.
void throw_pool_error(const char* text) { throw exc::runtime_exc_t(text); }

void log_release_failure(const std::exception& e) noexcept { logging::log_exception(e); }

}  // namespace pool::detail
