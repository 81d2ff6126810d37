// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What the StoreOnce records take from the machine beyond the executable's
// facts (core/util/win_module.h): the operating system's description for
// the client properties document, and the second place of the session logs.
// Tests replace them; an empty function stands for the platform's own.
namespace storeonce {

struct host_facts_t {
  // The system's name and release on Linux, its version text on Windows.
  std::function<std::string()> osDescription;
  // The full path of a relative path inside the program's log folder: the
  // log folder on Windows, the program's temporary folder on Linux.
  std::function<std::wstring(const std::wstring& relative)> logFolderFile;
};
// Returns the facts in place before.
host_facts_t SetHostFacts(host_facts_t facts);

std::string GetOsDescription();
std::wstring GetLogFolderFile(const std::wstring& relative);

// The platform's null device: what a session logs into when no place for
// its log can be created.
extern const wchar_t kNullDevice[];

// The running process's id.
std::uint32_t GetCurrentProcessId();

namespace platform {
std::string OsDescription();
std::wstring LogFolderFile(const std::wstring& relative);
}  // namespace platform

}  // namespace storeonce
