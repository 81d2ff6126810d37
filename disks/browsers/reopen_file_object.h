// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "io/filesys/filesys_object.h"

namespace filesys {

// The file object a reopening host browser hands out: on Windows one that
// reopens itself when its handle goes bad; on Linux a plain host file, which
// needs no reopening and whose asynchronous reads complete in the call.
filesys_object_ptr_t MakeReopeningHostFile(const std::wstring& path, bool readOnly, bool async, bool noCache);

}  // namespace filesys
