// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one way into <windows.h>, for the Windows build's own files (win/ and
// *_win.cpp) only: no shared header and no precompiled header includes it.
// The build defines WIN32_LEAN_AND_MEAN and NOMINMAX (the toolchain file).
#include <windows.h>

// <windows.h> maps these names to their A or W functions by macro, which
// would rename the project's own functions of the same names wherever a
// Windows file declares or calls them.
#undef DeleteFile
#undef GetUserName
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef GetTempPath
// An old alias of FreeLibrary that would rename win::platform::FreeModule.
#undef FreeModule
