// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "core/win/windows_api.h"

namespace crash::win32 {

// The exception's code and address, the module bases and the return
// addresses of the calling thread, into the program's log (information
// level) before a dump is written. The pointers may be null.
void PrintBacktrace(const EXCEPTION_POINTERS* pointers);

// Whether Terminal Services are installed.
bool IsTerminalServer();

// The module's full path as narrow text; none when it cannot be had.
std::optional<std::string> GetModuleFileNameText(HMODULE module);

// The name of the mutex that serialises writers of one exception log
// across processes: "Global\" (under Terminal Services) + path + "\Lock",
// every backslash after the prefix turned into "/", cut to 260 characters.
std::string MakeExceptionLogLockName(const std::string& logPath, bool terminalServer);

// The exception log: a text file in UTF-16 LE with CR LF line ends that an
// entry (a banner with the exception, the time and the process, then every
// loaded module with its address range, version and symbol state) is
// appended to. Writers of one process are serialised by a local lock, of
// several processes on one path by a named mutex; both are held while an
// entry is written.
class exception_log_t {
 public:
  // What the start-up asks of the system, replaceable for tests.
  struct startup_t {
    bool terminalServer = false;
    // Null: the system's DbgHelp.dll is not loaded, and entries write nothing.
    HMODULE dbgHelp = nullptr;
    bool modernDbgHelp = false;
    std::string modulePath;
  };

  // The process's record, set up on first use: the system's facts, the log
  // beside the executable ("<exe>-exceptions.log").
  static exception_log_t& Instance();
  static startup_t SystemStartup();

  explicit exception_log_t(const startup_t& startup);
  ~exception_log_t();
  exception_log_t(const exception_log_t&) = delete;
  exception_log_t& operator=(const exception_log_t&) = delete;

  // False for a null path.
  bool SetLogPath(const char* path);
  void WriteEntry(const EXCEPTION_POINTERS* pointers);

  std::string GetLockName() const;

 private:
  FILE* OpenSink();
  void CloseSink(FILE* file);
  int Print(FILE* file, const char* format, ...);
  std::string ExtendSearchPath(const std::string& path, const std::string& folder) const;
  void PrintModules(FILE* file, std::string& searchPath);

  startup_t m_startup;
  HANDLE m_localLock = nullptr;
  HANDLE m_sharedLock = nullptr;
  std::optional<std::string> m_logPath;
  std::string m_lockName;
};

}  // namespace crash::win32
