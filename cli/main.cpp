// SPDX-License-Identifier: GPL-3.0-or-later
#ifdef _WIN32
#include "cli/windows_start.h"

int wmain(int argc, wchar_t** argv) { return RunWindowsProgram(argc, argv); }
#else
#include <iostream>

#include "cli/driver.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv, std::cin, std::cout, std::cerr); }
#endif
