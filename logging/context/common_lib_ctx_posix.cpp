// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/context/common_lib_ctx.h"

namespace logging::platform {

std::shared_ptr<void> CreateContextServices() { return nullptr; }

}  // namespace logging::platform
