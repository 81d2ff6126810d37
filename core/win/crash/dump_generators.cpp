// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/crash/dump_generators.h"

#include <exception>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/util/core_options.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/win/crash/exception_log.h"
#include "core/win/crash/recorder_image.h"
#include "core/win/filesys.h"
#include "core/win/os_facts.h"
#include "core/win/win_fs_search.h"

namespace crash::win32 {
namespace {

const logging::core_log_t& Log() { return logging::core_logs::general; }

constexpr DWORD kRecorderWaitMs = 1814400000;  // 21 days
constexpr DWORD kStackOverflow = 0xC00000FD;
constexpr std::uint32_t kLastDumpId = 9999;

std::int32_t LastError() { return static_cast<std::int32_t>(GetLastError()); }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

struct less_no_case_t {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

void* CurrentFiber() {
  // GCC 12 takes mingw's __readgsqword, a read at a fixed offset of the gs segment, for an access
  // to an array of size 0 (a false -Warray-bounds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  return GetCurrentFiber();
#pragma GCC diagnostic pop
}

std::uint32_t ResolveMinidumpType(std::int32_t kind) {
  if (kind == kDumpKindFull) return kMiniDumpFull;
  if (kind == kDumpKindNormal) return kMiniDumpNormal;
  const auto options = util::get_core_options();
  const std::uint32_t mask = options->GetMiniDumpModeMask();
  if (mask != 0) return mask;
  return options->GetMiniDumpModeType() == "Full" ? kMiniDumpFull : kMiniDumpNormal;
}

std::string GetRecorderExitText(std::uint32_t code) {
  switch (code) {
    case 0: return "success";
    case 1: return "unspecified failure";
    case 101: return "invalid count of arguments";
    case 102: return "invalid arguments";
    case 103: return "cannot create dump folder";
    case 104: return "cannot delete old dumps";
    case 105: return "invalid dump name";
    case 106: return "cannot create dump file";
    case 107: return "cannot write dump content";
    case 108: return "NTDLL is not loaded";
    case 109: return "memset is not exported from NTDLL";
    case 110: return "_vsnwprintf is not exported from NTDLL";
    case 111: return "Access denied";
    case 112: return "Process handle is invalid";
    default: return util::to_str(code);
  }
}

std::wstring MakeDumpFileName(const std::wstring& prefix, const std::wstring& id, const std::wstring& extension) {
  std::wstring name = prefix + L"_crash_" + id;
  if (extension.empty()) return name;
  return extension[0] == L'.' ? name + extension : name + L"." + extension;
}

std::map<std::uint64_t, std::wstring> ListDumps(const std::wstring& folder, const std::wstring& prefix,
                                                const std::wstring& extension) {
  try {
    const std::wstring mask = MakeDumpFileName(prefix, L"*", extension);
    ::win_fs_search search(folder.empty() ? mask : util::filesys::JoinPath(folder, mask), 0);
    if (search.GetError() != 0) throw exc::win_sys_exc_t("Dump search failed.", static_cast<std::int32_t>(search.GetError()));
    std::map<std::uint64_t, std::wstring> dumps;
    for (; search.IsValid(); search.Next()) {
      const FILETIME& written = search.GetData().ftLastWriteTime;
      dumps[(static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime] = search.GetName();
    }
    return dumps;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to enumerate dumps stored in a folder. Folder: [%1]. Dump extension: [%2].",
                          util::wstr_to_utf8(folder), util::wstr_to_utf8(extension), e);
  }
}

void RemoveOldDumps(std::map<std::uint64_t, std::wstring>& dumps, const std::wstring& folder) {
  for (auto entry = dumps.begin(); entry != dumps.end() && dumps.size() >= kMaxDumps;) {
    const std::wstring path = folder.empty() ? entry->second : util::filesys::JoinPath(folder, entry->second);
    if (DeleteFileW(path.c_str())) {
      Log().info(util::str_format("Dump [%1] deleted.", util::wstr_to_utf8(path)));
      entry = dumps.erase(entry);
    } else {
      Log().error_exc(util::str_format("Old dump cannot be removed. Dump path: [%1].", util::wstr_to_utf8(path)),
                      exc::win_sys_exc_t(LastError()));
      ++entry;
    }
  }
  if (dumps.size() >= kMaxDumps) {
    throw exc::runtime_exc_t(util::str_format(
        "Cannot cleanup out of date dumps. There are [%1] dumps stored. Maximum allowed dumps number: [%2].",
        util::to_str(dumps.size()), util::to_str(kMaxDumps)));
  }
}

std::wstring PickDumpName(const std::set<std::wstring>& names, const std::wstring& prefix,
                          const std::wstring& extension) {
  const std::set<std::wstring, less_no_case_t> taken(names.begin(), names.end());
  for (std::uint32_t id = 0; id <= kLastDumpId; ++id) {
    const std::wstring name = MakeDumpFileName(prefix, std::to_wstring(id), extension);
    if (taken.count(name) == 0) return name;
  }
  throw exc::runtime_exc_t("All dump identifiers are reserved.");
}

std::wstring GetNextDumpPath(const std::wstring& folder, const std::wstring& prefix, const std::wstring& extension) {
  try {
    if (!folder.empty()) util::filesys::CreateDirectories(folder);
    std::map<std::uint64_t, std::wstring> dumps = ListDumps(folder, prefix, extension);
    RemoveOldDumps(dumps, folder);
    std::set<std::wstring> names;
    for (const auto& entry : dumps) names.insert(entry.second);
    const std::wstring name = PickDumpName(names, prefix, extension);
    return folder.empty() ? name : util::filesys::JoinPath(folder, name);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot define the name of the next crash dump. Dumps folder: [%1].",
                          util::wstr_to_utf8(folder), e);
  }
}

std::shared_ptr<dump_gen_base_t> CreateDumpGenerator() {
  if (util::get_core_options()->IsOutOfProcDumpGen()) {
    if (auto generator = COutOfProcDumpGen::Create()) return generator;
  }
  // Family numbers above 509: Windows XP and later have the writer.
  if (win::GetOsFamily() > 509) {
    if (auto generator = minidump_gen_t::Create()) return generator;
  }
  return std::make_shared<legacy_dump_gen_t>();
}

std::shared_ptr<COutOfProcDumpGen> COutOfProcDumpGen::Create() {
  try {
    return std::make_shared<COutOfProcDumpGen>();
  } catch (const std::exception& e) {
    Log().error_exc("Failed to create out-of-process dump generator", e);
    return nullptr;
  }
}

COutOfProcDumpGen::COutOfProcDumpGen() {
  m_recorderPath = util::filesys::JoinPath(util::filesys::GetTempPath(),
                                           L"KolvaDumpRecorder" + util::guid_to_wstr(util::guid_t::create_new()));
  const std::string path = util::wstr_to_utf8(m_recorderPath);
  try {
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &m_process, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      m_process = nullptr;
      throw exc::win_sys_exc_t(
          "Cannot initialize out-of-process dump generator: failed to duplicate current process handle", LastError());
    }
    HANDLE file = CreateFileW(m_recorderPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw exc::win_sys_exc_t("Failed to create dump recorder file: %1", path, LastError());
    const recorder_image_t image = GetRecorderImage();
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, image.data, static_cast<DWORD>(image.size), &written, nullptr);
    const std::int32_t writeError = LastError();
    CloseHandle(file);
    if (!wrote || written != image.size) {
      DeleteFileW(m_recorderPath.c_str());
      throw exc::win_sys_exc_t("Failed to write dump recorder code to %1", path, wrote ? ERROR_WRITE_FAULT : writeError);
    }
    // From here the system removes the file once the last handle is gone,
    // also when this process dies.
    m_recorderFile = CreateFileW(m_recorderPath.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (m_recorderFile == INVALID_HANDLE_VALUE) {
      m_recorderFile = nullptr;
      const std::int32_t error = LastError();
      DeleteFileW(m_recorderPath.c_str());
      throw exc::win_sys_exc_t("Failed to re-open dump recorder for deletion: %1", path, error);
    }
  } catch (...) {
    if (m_process != nullptr) CloseHandle(m_process);
    throw;
  }
}

COutOfProcDumpGen::~COutOfProcDumpGen() {
  if (m_process != nullptr) CloseHandle(m_process);
  if (m_recorderFile != nullptr) CloseHandle(m_recorderFile);
}

std::wstring COutOfProcDumpGen::BuildCommandLine(std::int32_t kind, const std::wstring& folder,
                                                 const std::wstring& prefix, EXCEPTION_POINTERS* pointers) const {
  return Quoted(m_recorderPath) + L" " + std::to_wstring(reinterpret_cast<std::intptr_t>(m_process)) + L" " +
         std::to_wstring(reinterpret_cast<std::intptr_t>(pointers)) + L" " + std::to_wstring(GetCurrentThreadId()) +
         L" " + std::to_wstring(ResolveMinidumpType(kind)) + L" " + std::to_wstring(kMaxDumps) + L" " +
         Quoted(folder.empty() ? L"." : folder) + L" " + Quoted(prefix + L"_crash_");
}

void COutOfProcDumpGen::RunRecorder(const std::wstring& commandLine) const {
  std::wstring line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(m_recorderPath.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    throw exc::win_sys_exc_t("Failed to start dump generator process. File: %1", util::wstr_to_utf8(m_recorderPath),
                             LastError());
  }
  struct handles_t {
    PROCESS_INFORMATION& info;
    ~handles_t() {
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
  } closer{child};
  const DWORD waited = WaitForSingleObject(child.hProcess, kRecorderWaitMs);
  if (waited == WAIT_TIMEOUT) throw exc::runtime_exc_t("Timed out waiting for dump generator process to finish");
  if (waited != WAIT_OBJECT_0) {
    try {
      throw exc::win_sys_exc_t(LastError());
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to check whether process '%1' finished.", util::to_str(child.dwProcessId), e);
    }
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.hProcess, &code)) throw exc::win_sys_exc_t("Failed to retrieve process exit code", LastError());
  if (code != 0) {
    throw exc::runtime_exc_t(
        util::str_format("Dump generator process failed with %1: %2", util::to_str(code), GetRecorderExitText(code)));
  }
}

void COutOfProcDumpGen::GenerateHere(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                                     EXCEPTION_POINTERS* pointers) {
  const auto trace = Log().fail_trace(util::str_format("Generating dump to [%1]", util::wstr_to_utf8(folder)));
  RunRecorder(BuildCommandLine(kind, folder, prefix, pointers));
  trace->finish_ok();
}

namespace {

// What the fresh fiber needs, and where it switches back to.
struct fiber_call_t {
  COutOfProcDumpGen* generator;
  std::int32_t kind;
  const std::wstring* folder;
  const std::wstring* prefix;
  EXCEPTION_POINTERS* pointers;
  void* caller;
  void (*body)(fiber_call_t&);
};

void WINAPI FiberMain(void* parameter) {
  auto& call = *static_cast<fiber_call_t*>(parameter);
  call.body(call);
  SwitchToFiber(call.caller);
}

}  // namespace

void COutOfProcDumpGen::Generate(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                                 EXCEPTION_POINTERS* pointers) {
  PrintBacktrace(pointers);
  const bool overflow =
      pointers != nullptr && pointers->ExceptionRecord != nullptr && pointers->ExceptionRecord->ExceptionCode == kStackOverflow;
  if (overflow) {
    // The crashed stack has no room left: the recorder is started from a
    // stack of its own.
    bool converted = false;
    void* caller = ConvertThreadToFiber(nullptr);
    if (caller != nullptr) {
      converted = true;
    } else if (GetLastError() == ERROR_ALREADY_FIBER) {
      caller = CurrentFiber();
    }
    fiber_call_t call{this, kind, &folder, &prefix, pointers, caller, [](fiber_call_t& c) {
                        // An exception cannot travel back to the crashed stack: it is
                        // reported here, on the fiber, before switching back.
                        try {
                          c.generator->GenerateHere(c.kind, *c.folder, *c.prefix, c.pointers);
                        } catch (const std::exception& e) {
                          Log().error_exc("Dump generation on a fresh stack failed.", e);
                        }
                      }};
    void* fiber = caller != nullptr ? CreateFiber(0, &FiberMain, &call) : nullptr;
    if (fiber != nullptr) {
      SwitchToFiber(fiber);
      DeleteFiber(fiber);
      if (converted) ConvertFiberToThread();
      return;
    }
    if (converted) ConvertFiberToThread();
  }
  GenerateHere(kind, folder, prefix, pointers);
}

std::shared_ptr<minidump_gen_t> minidump_gen_t::Create() {
  try {
    return std::make_shared<minidump_gen_t>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

minidump_gen_t::minidump_gen_t() {
  try {
    m_library = LoadLibraryW(L"dbghelp.dll");
    if (m_library == nullptr) throw exc::win_sys_exc_t("Cannot load dbghelp.dll library.", LastError());
    m_writer = reinterpret_cast<writer_t>(reinterpret_cast<void (*)()>(GetProcAddress(m_library, "MiniDumpWriteDump")));
    if (m_writer == nullptr) {
      throw exc::win_sys_exc_t("MiniDumpWriteDump function is not exported from the dbghelp dynamic library.",
                               LastError());
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Minidump writer cannot be initialized.", e);
  }
}

void minidump_gen_t::Generate(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                              EXCEPTION_POINTERS* pointers) {
  try {
    const std::wstring path = GetNextDumpPath(folder, prefix, L"mdmp");
    Log().info(util::str_format("Writing dump. Dump path: %1.", util::wstr_to_utf8(path)));
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      throw exc::win_sys_exc_t("Cannot create a blank minidump file. File path: [%1].", util::wstr_to_utf8(path),
                               LastError());
    }
    // The layout of the system's exception information record.
    struct exception_information_t {
      DWORD threadId;
      EXCEPTION_POINTERS* pointers;
      BOOL clientPointers;
    } information{GetCurrentThreadId(), pointers, FALSE};
    const BOOL written = m_writer(GetCurrentProcess(), GetCurrentProcessId(), file,
                                  static_cast<int>(ResolveMinidumpType(kind)),
                                  pointers != nullptr ? &information : nullptr, nullptr, nullptr);
    const std::int32_t error = LastError();
    CloseHandle(file);
    if (!written) throw exc::win_sys_exc_t("MiniDumpWriteDump() function call has failed.", error);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Crash details cannot be stored in minidump.", e);
  }
}

void legacy_dump_gen_t::Generate(std::int32_t, const std::wstring& folder, const std::wstring& prefix,
                                 EXCEPTION_POINTERS* pointers) {
  if (pointers == nullptr) return;
  try {
    const std::wstring path = GetNextDumpPath(folder, prefix, L"log");
    Log().info(util::str_format("Writing legacy dump. Dump path: %1.", util::wstr_to_utf8(path)));
    exception_log_t& log = exception_log_t::Instance();
    log.SetLogPath(util::wstr_to_utf8(path).c_str());
    log.WriteEntry(pointers);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Crash details cannot be stored in legacy format.", e);
  }
}

}  // namespace crash::win32
