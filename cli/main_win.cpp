// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program's start: the crash filter (dumps "KA*" in the current
// folder), the UTF-16 arguments as UTF-8, the standard streams in UTF-16
// text mode with the wide console over them (narrow writes to std::cout and
// std::cerr go on as wide text), then the driver.
#include <io.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/driver.h"
#include "core/io/wstd_in_out.h"
#include "core/win/crash/crash_trigger.h"
#include "core/win/utf16_process_io.h"
#include "core/win/wide_stream_buf.h"
#include "core/win/windows_api.h"

namespace {

// Ctrl-C and Ctrl-Break end the program at once with the system's status for
// it: a restore cut short must not end with the status of success, which is
// what wine's own handling gives.
BOOL WINAPI EndOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  crash::win32::InstallCrashTrigger(L"", L"KA");
  SetConsoleCtrlHandler(EndOnInterrupt, TRUE);
  win::utf8_arguments_t arguments(argc, argv);
  win::SetStdStreamsToUtf16Text();
  win::utf8_to_wide_streambuf_t out(std::wcout);
  win::utf8_to_wide_streambuf_t err(std::wcerr);
  const win::stream_redirect_t narrowOut(std::cout, &out);
  const win::stream_redirect_t narrowErr(std::cerr, &err);
  const bool typedInput = _isatty(_fileno(stdin)) != 0;
  const auto console = std::make_shared<util::CWstdInOut>(&std::wcin, &std::wcout, typedInput);
  return RunCommandLine(arguments.argc(), arguments.argv(), console, std::cerr, MakeStorageServices);
}
