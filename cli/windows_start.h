// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Windows program's start: the crash filter (dumps "KA*" in the
// current folder), the UTF-16 arguments as UTF-8, the standard streams in
// UTF-16 text mode with the wide console over them (narrow writes to
// std::cout and std::cerr go on as wide text), then the driver.
int RunWindowsProgram(int argc, const wchar_t* const* argv);
