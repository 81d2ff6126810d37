// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace disklib::vddk::session {

// The name the library gives its own temporary folder: "vmware-" and the
// user's name, "vmware-SYSTEM" when the name cannot be read.
std::wstring CurrentLibraryFolderName();

}  // namespace disklib::vddk::session
