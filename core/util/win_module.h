// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Libraries bound at run time, and the facts about executables that the
// start-up report and the back-ends ask for. The platform's part (loading
// and looking up, the executable's path, version resources) sits behind the
// functions of win::platform: the dynamic loader in the Linux build, the
// system's module calls in the Windows build.
namespace win {

// The fixed record of a version resource, field for field (52 bytes).
// Shared libraries of the Linux build carry none.
struct fixed_file_info_t {
  std::uint32_t signature = 0;
  std::uint32_t structVersion = 0;
  std::uint32_t fileVersionMS = 0;
  std::uint32_t fileVersionLS = 0;
  std::uint32_t productVersionMS = 0;
  std::uint32_t productVersionLS = 0;
  std::uint32_t fileFlagsMask = 0;
  std::uint32_t fileFlags = 0;
  std::uint32_t fileOS = 0;
  std::uint32_t fileType = 0;
  std::uint32_t fileSubtype = 0;
  std::uint32_t fileDateMS = 0;
  std::uint32_t fileDateLS = 0;
};
static_assert(sizeof(fixed_file_info_t) == 52);

// One library, loaded for the object's lifetime. Callers hold it by a shared
// pointer in the same object as the addresses they look up from it: an
// address is valid only while its module lives.
class win_module_t {
 public:
  // Logs "Loading module: %1" (info, default channel) and loads the library;
  // a failure throws the system's text with the line "Dynamic library cannot
  // be loaded. Path to library: [%1].".
  explicit win_module_t(const std::wstring& path);
  // Logs "Unloading module: %1" and unloads; a failure is only logged, as
  // the warning "Failed to FreeLibrary: %1, %2" (code, system text).
  ~win_module_t();
  win_module_t(const win_module_t&) = delete;
  win_module_t& operator=(const win_module_t&) = delete;

  // Never null: a missing export throws the system's text with the line
  // "Cannot get address to an exported function. Procedure name: [%1]. Path
  // to library: [%2].".
  void* GetProcAddress(const char* name) const;
  template <class Function>
  Function GetProc(const char* name) const {
    return reinterpret_cast<Function>(GetProcAddress(name));
  }
  const std::wstring& GetPath() const { return m_path; }

  // The version resource of any file; a failure gains the line "Cannot
  // retrieve the version of the specified module. Module path: [%1].".
  static void GetFileVersion(const std::wstring& path, fixed_file_info_t& info);

 private:
  std::wstring m_path;
  void* m_handle = nullptr;
};

// The full path of the running executable; a failure throws "Fully-qualified
// path for the executable file cannot be retrieved.".
std::string GetExecutablePathA();
std::wstring GetExecutablePathW();
// The executable's folder, without the last separator.
std::wstring GetExecutableFolderW();
// The executable's own version resource.
void GetExecutableFileVersion(fixed_file_info_t& info);

// The four 16-bit parts in decimal joined by ".": 9.5.4.2866.
std::string FormatFileVersion(const fixed_file_info_t& info);
std::string FormatFileVersion(std::uint32_t mostSignificant, std::uint32_t leastSignificant);

// Where the executable's path and the files' versions come from. Tests of
// the Linux build set them (its libraries have no version resource); an
// empty function stands for the platform's own.
struct module_facts_t {
  std::function<std::wstring()> executablePath;
  // Throws when the file has no version resource.
  std::function<void(const std::wstring& path, fixed_file_info_t& info)> fileVersion;
};
// Returns the facts in place before.
module_facts_t SetModuleFacts(module_facts_t facts);

// The platform's part. Failures throw the platform's exception: the system's
// text first, then the given failure text.
namespace platform {
void* LoadModule(const std::wstring& path, const std::string& failureText);
// Never null.
void* FindExport(void* module, const char* name, const std::string& failureText);
// False on failure, with the system's code and text.
bool FreeModule(void* module, std::int64_t& code, std::string& error);
std::wstring ExecutablePath(const std::string& failureText);
void FileVersion(const std::wstring& path, fixed_file_info_t& info);
}  // namespace platform

}  // namespace win
