// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vddk/hooks/redirection_rules.h"

namespace disklib::hook {

class APIHook;
class CSocketForStdout;

// The WinAPI redirection (Windows build): while it exists, the functions of
// its table are replaced in the whole process by replacements that adapt
// what the virtual disk library does by itself (temporary files, the host
// identifier in the registry, standard output, Winsock clean-up, the vSphere
// port, the exception filter) and hand every other call to the real
// function unchanged. One instance at a time (the adapter subscription
// keeps it); the switches and the VIC port outlive it.
class CWin32Hook {
 public:
  // Installs every replacement; a failure leaves by exception, with the
  // trace "Failed to install WinAPI redirection", and no hook in place.
  CWin32Hook();
  // Uninstalls; never throws.
  ~CWin32Hook();
  CWin32Hook(const CWin32Hook&) = delete;
  CWin32Hook& operator=(const CWin32Hook&) = delete;

 private:
  // One per row of the table, in its order; released from the last.
  std::vector<std::shared_ptr<APIHook>> m_hooks;
  std::shared_ptr<CSocketForStdout> m_stdoutSocket;
};

// The temporary-folder redirection of the process applied to the path (a
// null path gives an empty text): a path into the process's redirected
// temporary folder moves into the current connection's tagged folder.
std::wstring RedirectTempPath(const wchar_t* path);
// Through the ANSI code page and back.
std::string RedirectTempPath(const char* path);
// A path of characters up to 255 that holds the UTF-8 bytes of a temporary
// path of the library widened one per character is decoded; true when it
// was changed.
bool FixUtf8TempPath(std::wstring& path);

}  // namespace disklib::hook
