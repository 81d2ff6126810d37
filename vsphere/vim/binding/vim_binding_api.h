// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The generated vim25 binding (soapcpp2 output in the build tree). Only
// sources include it; headers forward-declare what they name.
#include "soapH.h"
#include "soapVimBindingProxy.h"
