// SPDX-License-Identifier: GPL-3.0-or-later
// The libFuzzer programs run under the fuzzer's own main: the services of
// logging are installed into core as the program is loaded, so that they are
// there before the first input, as the program's start-up installs them
// first. The replay and the seed writer install them in their mains.
#include "logging/core_services.h"

namespace {

[[maybe_unused]] const bool g_core_services_installed = (logging::InstallCoreServices(), true);

}  // namespace
