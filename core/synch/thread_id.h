// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/util/process.h"

namespace synch {

// The calling thread's native id (pthread_self), the key of per-thread state.
inline std::uint64_t get_current_thread_id() { return util::get_thread_id(); }

}  // namespace synch
