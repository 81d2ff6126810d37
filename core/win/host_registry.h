// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/util/registry.h"

namespace win {

// HKEY_LOCAL_MACHINE of the running system behind core's registry
// interface, for the life of the process; the Windows build's product
// registry (GetProductRegistry) is this one.
registry_t& GetHostRegistry();

}  // namespace win
