// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/library_folder_name.h"

#include "core/win/temp_redirection.h"

namespace disklib::vddk::session {

// The same name the process's temporary-folder redirection prepares.
std::wstring CurrentLibraryFolderName() { return win::GetVmwareTempFolderName(true); }

}  // namespace disklib::vddk::session
