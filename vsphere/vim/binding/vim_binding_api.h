// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The generated vim25 binding (soapcpp2 output in the build tree). Only
// sources include it; headers forward-declare what they name.
#ifdef _WIN32
// The SOAP library's header brings <windows.h>: through this header first,
// so its A/W macros do not rename the client's own DeleteFile and its kin.
#include "core/win/windows_api.h"
#endif
#include "soapH.h"
#include "soapVimBindingProxy.h"
