// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// The process environment that calls into libraries bound at run time are
// made in: the machine's host name, the current folder and a loaded library
// that frees itself. The platform's part sits behind win::platform: the C
// library and the dynamic loader in the Linux build, the system's calls in
// the Windows build.
namespace util {

// The machine's host name, read once per process (the text before the
// terminator of a 255-byte buffer); "localhost" when it cannot be read.
// It names this machine in the credentials of the NFS client.
const std::string& GetLocalHostName();

// The next value of the C library's generator (0 to RAND_MAX), which the
// first call of either seeds with the current time in seconds.
std::int32_t SeededRandom();
// SeededRandom() modulo n with the sign of C's remainder; 0 for n of 0.
std::int32_t RandomBelow(std::int32_t n);

}  // namespace util

namespace win {

// Makes `folder` the process's current folder and returns the previous one
// as UTF-8. Failures: "GetCurrentDirectory function call failed." when the
// current folder cannot be read (nothing changes then), "SetCurrentDirectory(%1)
// function call failed." when the folder cannot be made current; both carry
// the system's error.
std::string ChangeCurrentDirectory(const std::wstring& folder);

// Puts a saved current folder back when it goes. The folder is process-wide:
// the guard does not keep other threads from changing it meanwhile. A
// failure to go back is logged as an error, never thrown.
class current_directory_guard_t {
 public:
  explicit current_directory_guard_t(std::string previous) : m_previous(std::move(previous)) {}
  ~current_directory_guard_t();
  current_directory_guard_t(const current_directory_guard_t&) = delete;
  current_directory_guard_t& operator=(const current_directory_guard_t&) = delete;

  const std::string& GetPrevious() const { return m_previous; }

 private:
  std::string m_previous;
};

// A library loaded by file name and freed with its last holder; addresses
// looked up from it are valid only while it lives.
class win_dynamic_dll_t {
 public:
  // "Failed to load library [%1]" (the name) over the system's text.
  static std::shared_ptr<win_dynamic_dll_t> Load(const std::string& name);
  // A failure to free is logged as the warning "Failed to FreeLibrary: %1, %2"
  // (code, system text) and ignored.
  ~win_dynamic_dll_t();
  win_dynamic_dll_t(const win_dynamic_dll_t&) = delete;
  win_dynamic_dll_t& operator=(const win_dynamic_dll_t&) = delete;

  // Null when the library has no such export: callers name what is missing
  // in texts of their own.
  void* GetProcAddress(const char* name) const;
  const std::string& GetName() const { return m_name; }

 private:
  win_dynamic_dll_t(std::string name, void* handle) : m_name(std::move(name)), m_handle(handle) {}

  std::string m_name;
  void* m_handle;
};

// The same load under the name the library loaders use.
inline std::shared_ptr<win_dynamic_dll_t> LoadLibraryShared(const std::string& name) {
  return win_dynamic_dll_t::Load(name);
}

// The platform's part. Failures throw the platform's exception: the system's
// text first, then the given failure text.
namespace platform {
// False when the name cannot be read.
bool LocalHostName(std::string& name);
std::wstring GetCurrentFolder(const std::string& failureText);
void SetCurrentFolder(const std::wstring& folder, const std::string& failureText);
}  // namespace platform

}  // namespace win
