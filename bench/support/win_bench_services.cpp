// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows benchmarks run under the benchmark library's own main: the
// services of logging are installed into core as the program is loaded, so
// that they are there first, as the program's start-up installs them.
#include "logging/core_services.h"

namespace {

[[maybe_unused]] const bool g_core_services_installed = (logging::InstallCoreServices(), true);

}  // namespace
