// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/win/win_handle.h"

namespace win {

// The marker that ends every tagged sub-folder name of the redirected
// temporary folder.
inline constexpr wchar_t kTaggedFolderMarker[] = L".533am";

// TEMP and TMP of this process point into a private folder,
// <system temp>\KolvaBackup\KolvaAgent-<pid>, so that libraries bound at run
// time leave their files where this process alone cleans them. The virtual
// disk layer sets a tag before its calls: paths into the process folder are
// then rewritten into <process folder>\<tag>.533am. The tag is read
// without a lock: it is set before the calls that rewrite paths.
class temp_redirection_t {
 public:
  // Only forms the names; Init does the work.
  temp_redirection_t(const std::wstring& systemTemp, std::uint32_t processId);
  ~temp_redirection_t();
  temp_redirection_t(const temp_redirection_t&) = delete;
  temp_redirection_t& operator=(const temp_redirection_t&) = delete;

  // Empties what an earlier process of the same id left, then points TEMP
  // and TMP at the redirected folder (not created here).
  void Init();
  // Empties each sub-folder matching the pattern (folders only; the
  // sub-folders stay) of the redirected folder, or of its tagged folder.
  void CleanFolders(const std::wstring& pattern, const std::wstring& tag) const;
  // True when the path was rewritten into the tagged folder.
  bool RedirectPath(std::wstring& path) const;

  void SetTag(const std::wstring& tag) { m_tag = tag; }
  const std::wstring& GetTag() const { return m_tag; }
  void SetUseUserName(bool use) { m_useUserName = use; }
  bool GetUseUserName() const { return m_useUserName; }
  const std::wstring& GetRedirectedFolder() const { return m_redirected; }
  const std::wstring& GetProcessFolderName() const { return m_processFolder; }
  // The process's manager removes its folder with everything in it at exit.
  void RemoveFolderAtExit() { m_removeAtExit = true; }

 private:
  std::wstring m_systemTemp;
  std::wstring m_processFolder;
  std::wstring m_redirected;
  std::wstring m_tag;
  bool m_useUserName = false;
  bool m_removeAtExit = false;
};

// The process's manager, initialised on first use; a failed initialisation
// is raised again, and tried again, on every call.
temp_redirection_t& GetTempRedirectionManager();

// TMP and TEMP through the wide and then the narrow interface.
void SetTempEnvironment(const std::wstring& folder);

// "vmware-" + the user's name (every character above code 255 as "_") when
// asked for and readable, else "vmware-SYSTEM"; computed on the first call
// and returned unchanged after.
std::wstring GetVmwareTempFolderName(bool useUserName);
// The rule itself, over a given user name (none: it could not be read).
std::wstring MakeVmwareTempFolderName(bool useUserName, const std::optional<std::wstring>& userName);

// Standard input replaced while the object lives: libraries that read it
// find the end at once. Process-wide: nothing keeps other threads from
// changing standard input meanwhile.
class win_stdin_impersonation_t {
 public:
  // "Failed to create pipe object." when no pipe can be made.
  static std::shared_ptr<win_stdin_impersonation_t> CreateWithEmptyPipe();
  // Installs the handle as standard input; "SetStdHandle() function call failed.".
  explicit win_stdin_impersonation_t(std::shared_ptr<win_handle_t> replacement);
  // Reverts when not yet reverted; a failure is logged, never thrown.
  ~win_stdin_impersonation_t();
  win_stdin_impersonation_t(const win_stdin_impersonation_t&) = delete;
  win_stdin_impersonation_t& operator=(const win_stdin_impersonation_t&) = delete;

  // The saved standard input back (it was never closed); the replacement
  // is closed with its holder.
  void Revert();

 private:
  std::shared_ptr<win_handle_t> m_replacement;
  // Not owned: the standard input installed before.
  void* m_saved = nullptr;
  bool m_hasSaved = false;
};

}  // namespace win

namespace util {
// 32 characters of "0"-"9", "a"-"z", "A"-"Z", from the C library's
// generator, seeded once with the system's tick count; serialised.
std::string RandomAlnumText();
}  // namespace util
