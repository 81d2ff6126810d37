// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/hung_process.h"

#include <windows.h>

#include <cstdlib>

#include "core/win/crash/crash_trigger.h"

namespace alglib::transmission {

void EndHungProcess() {
  // The end is the program's own choice: the unhandled-exception filter must
  // not turn it into a crash dump.
  crash::win32::crash_trigger_t::Instance().Disable();
  // The second gives the console and the log time to take the last lines.
  ::Sleep(1000);
  ::TerminateProcess(::GetCurrentProcess(), 1);
  ::Sleep(1000);
  std::abort();
}

}  // namespace alglib::transmission
