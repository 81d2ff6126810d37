// SPDX-License-Identifier: GPL-3.0-or-later
#include <iostream>
#include <memory>

#include "cli/driver.h"
#include "cli/windows_start.h"
#include "core/io/wstd_in_out.h"
#include "core/win/crash/crash_trigger.h"
#include "core/win/utf16_process_io.h"
#include "core/win/wide_stream_buf.h"

// Prepares the process in a fixed order before handing over to RunCommandLine: the crash filter
// first, then the arguments and streams. The locals stay alive until the driver returns, because
// it still uses the arguments and the redirected streams.
int RunWindowsProgram(int argc, const wchar_t* const* argv) {
  crash::win32::InstallCrashTrigger(L"", L"KA");
  win::utf8_arguments_t arguments(argc, argv);
  win::SetStdStreamsToUtf16Text();
  win::utf8_to_wide_streambuf_t out(std::wcout);
  win::utf8_to_wide_streambuf_t err(std::wcerr);
  // Declared after out and err, so these are destroyed before the buffers they were given.
  const win::stream_redirect_t narrowOut(std::cout, &out);
  const win::stream_redirect_t narrowErr(std::cerr, &err);
  const auto console = std::make_shared<util::CWstdInOut>(&std::wcin, &std::wcout);
  return RunCommandLine(arguments.argc(), arguments.argv(), console, std::cerr, MakeStorageServices);
}
