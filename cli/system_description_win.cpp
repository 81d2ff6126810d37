// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/system_description.h"
#include "core/win/startup_report.h"

// The Windows block: executable, version, system, processors, memory and
// process id, in place of the kernel and /proc files.
void LogSystemDescription() { win::WriteStartupReport(); }
