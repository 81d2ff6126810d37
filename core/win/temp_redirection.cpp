// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/temp_redirection.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/win_fs_search.h"
#include "core/win/windows_api.h"

namespace win {
namespace {

// Points TMP and TEMP at a folder private to the process, rewrites paths into a tagged sub-folder
// of it, swaps standard input and makes random texts. GetTempRedirectionManager builds one
// temp_redirection_t, runs Init and only then arms the removal at exit. RedirectPath changes
// nothing until a tag is set. win_stdin_impersonation_t works independently: its constructor saves
// the current handle, and Revert or the destructor puts it back.
const logging::core_log_t& RedirectionLog() { return logging::core_logs::general; }

std::int32_t RedirectionLastError() { return static_cast<std::int32_t>(GetLastError()); }

std::wstring TaggedFolderName(const std::wstring& tag) { return tag + kTaggedFolderMarker; }

// Sets one variable through one of the two interfaces, and only the value for that interface is
// read. The narrow name also serves the error text in both cases, where the prefix w or a tells
// which call failed.
void SetVariable(const wchar_t* wideName, const char* narrowName, const std::wstring& wide, const std::string& narrow,
                 bool useWide) {
  if (useWide) {
    if (!SetEnvironmentVariableW(wideName, wide.c_str()))
      throw exc::win_sys_exc_t("The value of the environment variable (w:%1) cannot be modified.", narrowName, RedirectionLastError());
  } else if (!SetEnvironmentVariableA(narrowName, narrow.c_str())) {
    throw exc::win_sys_exc_t("The value of the environment variable (a:%1) cannot be modified.", narrowName, RedirectionLastError());
  }
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  // This call only measures. The explicit length leaves out the terminating null, so the size is
  // exactly that of the string. A size of 0 means failure and yields an empty string.
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace

// Members are initialised in the order of their declaration, so m_processFolder must stay declared
// before m_redirected, which is built from it. Process id 1234 gives a folder name that ends in
// "-1234".
temp_redirection_t::temp_redirection_t(const std::wstring& systemTemp, std::uint32_t processId)
    : m_systemTemp(systemTemp),
      m_processFolder(L"KolvaAgent-" + std::to_wstring(processId)),
      m_redirected(util::filesys::JoinPath(util::filesys::JoinPath(systemTemp, L"KolvaBackup"), m_processFolder)) {}

temp_redirection_t::~temp_redirection_t() {
  // Removal happens only after RemoveFolderAtExit, so an object that merely formed the names
  // deletes nothing.
  if (!m_removeAtExit) return;
  try {
    util::filesys::RemoveFolderTree(m_redirected);
  } catch (...) {
    // A folder that cannot be removed at exit stays for the next process of this id.
  }
}

void temp_redirection_t::Init() {
  try {
    const auto trace = RedirectionLog().trace_scope("Initializing redirection to temporary folder...");
    // The empty tag selects the redirected folder itself. Cleaning comes first, so a failure here
    // leaves TMP and TEMP as they were.
    CleanFolders(L"*", std::wstring());
    SetTempEnvironment(m_redirected);
    trace->finish_quietly();
    RedirectionLog().trace(util::str_format("Agent's temporary directory is [%1].", util::wstr_to_utf8(m_redirected)));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to initialize redirector for the temporary folder.", e);
  }
}

void temp_redirection_t::CleanFolders(const std::wstring& pattern, const std::wstring& tag) const {
  const std::wstring folder = tag.empty() ? m_redirected : util::filesys::JoinPath(m_redirected, TaggedFolderName(tag));
  try {
    // The matches are collected first and the inner block ends the search before the clearing
    // starts, so no folder changes under an open enumeration.
    std::vector<std::wstring> matches;
    {
      ::win_fs_search search(util::filesys::JoinPath(folder, pattern), 0);
      if (search.GetError() != 0) throw exc::win_sys_exc_t("Folder search failed.", static_cast<std::int32_t>(search.GetError()));
      for (; search.IsValid(); search.Next()) {
        const std::wstring name = search.GetName();
        // Besides plain files this must skip "." and "..", which would turn the clearing on the
        // folder itself and on its parent.
        if ((search.GetData().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || name == L"." || name == L"..")
          continue;
        matches.push_back(util::filesys::JoinPath(folder, name));
      }
    }
    // The first folder that fails ends the loop, and those after it are not cleared.
    for (const std::wstring& match : matches) util::filesys::ClearFolder(match);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to cleanup agent's temporary directory. Directory path: [%1].",
                            util::wstr_to_utf8(folder), e);
  }
}

bool temp_redirection_t::RedirectPath(std::wstring& path) const {
  // A path that already holds the marker is left alone, so a second call on a rewritten path
  // returns false and does not nest the tag twice.
  if (m_tag.empty() || path.find(kTaggedFolderMarker) != std::wstring::npos ||
      path.find(m_processFolder) == std::wstring::npos) {
    return false;
  }
  // With process folder P and tag "t" the replacement is P\t.533am, so C:\x\P\a becomes
  // C:\x\P\t.533am\a.
  const std::wstring replacement = util::filesys::JoinPath(m_processFolder, TaggedFolderName(m_tag));
  std::wstring rewritten;
  std::size_t start = 0;
  // The search runs over the original path and resumes behind the last match. The replacement
  // contains the process folder name itself, so replacing in place and searching again from the
  // match would never end.
  for (std::size_t found = path.find(m_processFolder); found != std::wstring::npos;
       found = path.find(m_processFolder, start)) {
    rewritten.append(path, start, found - start).append(replacement);
    start = found + m_processFolder.size();
  }
  // Copies what follows the last match. When the path ends with the match, start equals its length
  // and nothing is added.
  rewritten.append(path, start, std::wstring::npos);
  path = rewritten;
  return true;
}

temp_redirection_t& GetTempRedirectionManager() {
  static std::mutex lock;
  static std::unique_ptr<temp_redirection_t> manager;
  // Held through the whole creation, so threads that arrive during the first call wait for a
  // manager that is fully initialised.
  std::lock_guard<std::mutex> guard(lock);
  if (!manager) {
    // Stays local until Init has succeeded. If Init throws, this object goes away with removal not
    // yet armed and manager stays null, which is what lets the next call try again.
    auto created = std::make_unique<temp_redirection_t>(util::filesys::GetTempPath(), GetCurrentProcessId());
    created->Init();
    created->RemoveFolderAtExit();
    manager = std::move(created);
  }
  return *manager;
}

// The four assignments are made in turn and not undone, so a failure part of the way leaves the
// earlier ones in force.
void SetTempEnvironment(const std::wstring& folder) {
  try {
    SetVariable(L"TMP", "TMP", folder, std::string(), true);
    SetVariable(L"TEMP", "TEMP", folder, std::string(), true);
    const std::string narrow = ToAnsi(folder);
    SetVariable(L"TMP", "TMP", folder, narrow, false);
    SetVariable(L"TEMP", "TEMP", folder, narrow, false);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set the values of the TMP/TEMP environment variables.", e);
  }
}

std::wstring MakeVmwareTempFolderName(bool useUserName, const std::optional<std::wstring>& userName) {
  std::wstring name = L"SYSTEM";
  if (useUserName && userName) {
    name = *userName;
    for (wchar_t& c : name) {
      // Code 233 (é) stays, while code 1046 (Ж) becomes "_".
      if (static_cast<std::uint32_t>(c) > 255) c = L'_';
    }
  }
  return L"vmware-" + name;
}

std::wstring GetVmwareTempFolderName(bool useUserName) {
  // A static initialised by the lambda runs it once, even with several threads arriving. The
  // useUserName of that first call decides, and later values have no effect.
  static const std::wstring name = [useUserName] {
    std::optional<std::wstring> user;
    wchar_t buffer[257] = {};
    // GetUserNameW takes the size in characters, not bytes: 256 for the longest user name and one
    // for the null.
    DWORD size = static_cast<DWORD>(sizeof(buffer) / sizeof(buffer[0]));
    // On failure user stays empty and the name falls back to SYSTEM.
    if (useUserName && GetUserNameW(buffer, &size)) user = std::wstring(buffer);
    return MakeVmwareTempFolderName(useUserName, user);
  }();
  return name;
}

std::shared_ptr<win_stdin_impersonation_t> win_stdin_impersonation_t::CreateWithEmptyPipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  // Null security attributes keep both ends from being inherited by child processes.
  if (!CreatePipe(&read, &write, nullptr, 0)) throw exc::win_sys_exc_t("Failed to create pipe object.", RedirectionLastError());
  // Without a writer every read ends at once.
  CloseHandle(write);
  return std::make_shared<win_stdin_impersonation_t>(std::make_shared<win_handle_t>(read));
}

win_stdin_impersonation_t::win_stdin_impersonation_t(std::shared_ptr<win_handle_t> replacement)
    : m_replacement(std::move(replacement)) {
  try {
    // Must be read before SetStdHandle, which overwrites the slot.
    const HANDLE previous = GetStdHandle(STD_INPUT_HANDLE);
    if (!SetStdHandle(STD_INPUT_HANDLE, m_replacement->Get()))
      throw exc::win_sys_exc_t("SetStdHandle() function call failed.", RedirectionLastError());
    m_saved = previous;
    // A separate flag is needed because a process without standard input has a null handle, so a
    // null m_saved can be a genuine saved value.
    m_hasSaved = true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to impersonate STDIN handle.", e);
  }
}

win_stdin_impersonation_t::~win_stdin_impersonation_t() {
  try {
    Revert();
  } catch (const std::exception& e) {
    // Logging can throw as well, and an exception leaving a destructor would end the program.
    try {
      RedirectionLog().error_exc(e);
    } catch (...) {
    }
  }
}

void win_stdin_impersonation_t::Revert() {
  // Makes a second call harmless, such as the destructor's after an explicit Revert.
  if (!m_hasSaved) return;
  try {
    // Restoring comes before the replacement is released, so standard input does not name a closed
    // handle. If it fails, the flag and the replacement stay, and the destructor tries again.
    if (!SetStdHandle(STD_INPUT_HANDLE, m_saved)) throw exc::win_sys_exc_t("StdStdHandle() function call failed.", RedirectionLastError());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to revert STDIN handle impersonation.", e);
  }
  // The saved handle was never ours to close; the pipe's end goes with its holder.
  m_hasSaved = false;
  m_saved = nullptr;
  m_replacement.reset();
}

}  // namespace win

namespace util {

std::string RandomAlnumText() {
  static const std::string alphabet = [] {
    std::string letters;
    for (char c = '0'; c <= '9'; ++c) letters.push_back(c);
    for (char c = 'a'; c <= 'z'; ++c) letters.push_back(c);
    for (char c = 'A'; c <= 'Z'; ++c) letters.push_back(c);
    return letters;
  }();
  static std::mutex lock;
  static bool seeded = false;
  std::lock_guard<std::mutex> guard(lock);
  if (!seeded) {
    std::srand(static_cast<unsigned>(GetTickCount()));
    seeded = true;
  }
  std::string text;
  // The alphabet has 62 characters, digits first and then lower case: a random value of 75 gives
  // index 13, the letter "d".
  for (int i = 0; i < 32; ++i) text.push_back(alphabet[static_cast<std::size_t>(std::rand()) % alphabet.size()]);
  return text;
}

}  // namespace util
