// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The DLL check list: the file names found in the virtual disk library's
// folder, to which the LoadLibrary replacements send every load of such a
// name. The libraries load their companions by bare name, which the system
// would otherwise look for beside the program. One list per process; names
// are only ever added. Any thread may call.
namespace disklib::hook {

// Windows build: records the folder and adds the "*.dll" names found in it;
// a missing or empty folder adds nothing and reports nothing.
void SetVddkLibFolder(const std::string& folder);

// The full path in the recorded folder (folder, one "\", the lower-case file
// name) when the name's last path component is listed, else empty. Only the
// file name counts: a path into another folder resolves as well.
std::string ResolveCheckListDll(const std::string& name);
std::wstring ResolveCheckListDll(const std::wstring& name);

// Records the folder with the names already enumerated: what SetVddkLibFolder
// does once the folder has been read, open to both builds.
void SetCheckListFolder(const std::string& folder, const std::vector<std::wstring>& names);

}  // namespace disklib::hook
