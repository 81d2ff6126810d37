// SPDX-License-Identifier: GPL-3.0-or-later
// A program that crashes with the crash trigger installed:
//   crash_child <dump folder> null-write
// It prints "armed" once the trigger is in place, then writes through a
// null pointer.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/win/crash/crash_trigger.h"

namespace {

volatile int* volatile g_nowhere = nullptr;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  crash::win32::InstallCrashTrigger(argv[1], L"KA");
  std::printf("armed\n");
  std::fflush(stdout);
  const std::wstring mode = argv[2];
  if (mode == L"null-write") *g_nowhere = 1;
  return 3;
}
