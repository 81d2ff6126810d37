// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/crash/exception_log.h"

#include <dbghelp.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/log/line_sink.h"
#include "core/util/str_helpers.h"

namespace crash::win32 {
namespace {

constexpr std::size_t kLockNameLimit = 260;
constexpr std::size_t kSearchPathLimit = 4096;
constexpr char kBaseSearchPath[] = "%_NT_SYMBOL_PATH%;%_NT_ALT_SYMBOL_PATH%;%SystemRoot%\\Symbols";
// The entries need less than 1,000 characters: two paths of at most 260
// and fixed text. A longer text is cut at the buffer's end.
constexpr std::size_t kPrintBufferSize = 4096;
char g_printBuffer[kPrintBufferSize];

std::string Hex64(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

struct file_version_t {
  unsigned short parts[4] = {0, 0, 0, 0};
};

file_version_t FileVersion(const std::string& path) {
  file_version_t version;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return version;
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return version;
  }
  version.parts[0] = HIWORD(info->dwFileVersionMS);
  version.parts[1] = LOWORD(info->dwFileVersionMS);
  version.parts[2] = HIWORD(info->dwFileVersionLS);
  version.parts[3] = LOWORD(info->dwFileVersionLS);
  return version;
}

bool ReadFixedVersion(const std::string& path, VS_FIXEDFILEINFO& out) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
    return false;
  }
  out = *info;
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void PrintBacktrace(const EXCEPTION_POINTERS* pointers) {
  const logging::core_log_t& log = logging::core_logs::general;
  log.info("Printing backtrace");
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    log.info("  Exception code: " + Hex64(pointers->ExceptionRecord->ExceptionCode));
    log.info("  Exception address: " + Hex64(reinterpret_cast<std::uintptr_t>(pointers->ExceptionRecord->ExceptionAddress)));
  }
  void* frames[16] = {};
  const USHORT count = RtlCaptureStackBackTrace(4, 16, frames, nullptr);
  const HMODULE executable = GetModuleHandleW(nullptr);
  log.info("  Executable base address: " + Hex64(reinterpret_cast<std::uintptr_t>(executable)));
  HMODULE current = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&PrintBacktrace), &current) &&
      current != executable) {
    log.info("  Current module base address: " + Hex64(reinterpret_cast<std::uintptr_t>(current)));
  }
  for (USHORT i = 0; i < count; ++i) log.info("  Frame " + Hex64(reinterpret_cast<std::uintptr_t>(frames[i])));
}

bool IsTerminalServer() {
  const HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  using verify_t = BOOL(WINAPI*)(LPOSVERSIONINFOEXA, DWORD, DWORDLONG);
  using condition_t = ULONGLONG(WINAPI*)(ULONGLONG, DWORD, BYTE);
  const auto verify = kernel != nullptr ? reinterpret_cast<verify_t>(
                                              reinterpret_cast<void (*)()>(GetProcAddress(kernel, "VerifyVersionInfoA")))
                                        : nullptr;
  const auto condition = kernel != nullptr ? reinterpret_cast<condition_t>(reinterpret_cast<void (*)()>(
                                                 GetProcAddress(kernel, "VerSetConditionMask")))
                                           : nullptr;
  if (verify != nullptr && condition != nullptr) {
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.wSuiteMask = VER_SUITE_TERMINAL;
    return verify(&info, VER_SUITENAME, condition(0, VER_SUITENAME, VER_AND)) != FALSE;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\ProductOptions", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<char> buffer(261);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buffer.size());
  LONG status = RegQueryValueExA(key, "ProductSuite", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (status == ERROR_MORE_DATA) {
    buffer.resize(size);
    status = RegQueryValueExA(key, "ProductSuite", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return false;
  buffer.resize(size);
  buffer.push_back('\0');
  for (const char* entry = buffer.data(); *entry != '\0' && entry < buffer.data() + buffer.size();
       entry += std::strlen(entry) + 1) {
    if (_stricmp(entry, "Terminal Server") == 0) return true;
  }
  return false;
}

std::optional<std::string> GetModuleFileNameText(HMODULE module) {
  std::vector<char> buffer(260);
  for (;;) {
    const DWORD length = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() + 260);
  }
}

std::string MakeExceptionLogLockName(const std::string& logPath, bool terminalServer) {
  std::string name = logPath + "\\Lock";
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (terminalServer) name = "Global\\" + name;
  if (name.size() > kLockNameLimit) name.resize(kLockNameLimit);
  return name;
}

exception_log_t::startup_t exception_log_t::SystemStartup() {
  startup_t startup;
  startup.terminalServer = IsTerminalServer();
  startup.dbgHelp = LoadLibraryW(L"DbgHelp.dll");
  if (startup.dbgHelp != nullptr) {
    const std::optional<std::string> path = GetModuleFileNameText(startup.dbgHelp);
    VS_FIXEDFILEINFO info = {};
    // Every system this program runs on is of the NT family.
    if (path && ReadFixedVersion(*path, info))
      startup.modernDbgHelp = info.dwFileVersionMS > 0x0004FFFF && info.dwFileVersionLS > 0x08930000;
  }
  startup.modulePath = GetModuleFileNameText(nullptr).value_or(std::string());
  return startup;
}

exception_log_t& exception_log_t::Instance() {
  static exception_log_t log(SystemStartup());
  return log;
}

exception_log_t::exception_log_t(const startup_t& startup)
    : m_startup(startup), m_localLock(CreateMutexW(nullptr, FALSE, nullptr)) {
  SetLogPath((m_startup.modulePath + "-exceptions.log").c_str());
}

exception_log_t::~exception_log_t() {
  if (m_sharedLock != nullptr) CloseHandle(m_sharedLock);
  if (m_localLock != nullptr) CloseHandle(m_localLock);
}

bool exception_log_t::SetLogPath(const char* path) {
  if (path == nullptr) return false;
  const std::string name = MakeExceptionLogLockName(path, m_startup.terminalServer);
  const bool locked = m_localLock != nullptr && WaitForSingleObject(m_localLock, INFINITE) == WAIT_OBJECT_0;
  m_logPath = path;
  m_lockName = name;
  if (m_sharedLock != nullptr) CloseHandle(m_sharedLock);
  // Everyone may take it: writers of other accounts share the log.
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
  const bool open = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  m_sharedLock = CreateMutexA(open ? &attributes : nullptr, FALSE, name.c_str());
  if (locked) ReleaseMutex(m_localLock);
  return true;
}

std::string exception_log_t::GetLockName() const { return m_lockName; }

FILE* exception_log_t::OpenSink() {
  if (!m_logPath) return nullptr;
  if (m_localLock != nullptr) WaitForSingleObject(m_localLock, INFINITE);
  if (m_sharedLock != nullptr) WaitForSingleObject(m_sharedLock, INFINITE);
  FILE* file = std::fopen(m_logPath->c_str(), "ab");
  if (file == nullptr) {
    if (m_sharedLock != nullptr) ReleaseMutex(m_sharedLock);
    if (m_localLock != nullptr) ReleaseMutex(m_localLock);
  }
  return file;
}

void exception_log_t::CloseSink(FILE* file) {
  std::fclose(file);
  if (m_sharedLock != nullptr) ReleaseMutex(m_sharedLock);
  if (m_localLock != nullptr) ReleaseMutex(m_localLock);
}

int exception_log_t::Print(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int formatted = std::vsnprintf(g_printBuffer, sizeof(g_printBuffer), format, args);
  va_end(args);
  if (formatted < 0) return -1;
  const int length = static_cast<int>(std::strlen(g_printBuffer));
  std::wstring wide;
  if (length > 0) {
    const int size = MultiByteToWideChar(CP_ACP, MB_USEGLYPHCHARS, g_printBuffer, length, nullptr, 0);
    if (size <= 0) return -1;
    wide.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_ACP, MB_USEGLYPHCHARS, g_printBuffer, length, wide.data(), size);
  }
  // Every piece up to a line feed, and the rest after the last one, gets
  // its CR LF: a print always ends its line.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = wide.find(L'\n', start);
    const std::wstring piece = wide.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    const std::wstring line = piece + L"\r\n";
    if (std::fwrite(line.data(), sizeof(wchar_t), line.size(), file) != line.size()) return -1;
    std::fflush(file);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return static_cast<int>(wide.size());
}

std::string exception_log_t::ExtendSearchPath(const std::string& path, const std::string& folder) const {
  if (folder.empty()) return path;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = path.find(';', start);
    const std::string entry = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (util::str_is_equal_no_case(entry, folder)) return path;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string extended = folder + ";" + path;
  return extended.size() > kSearchPathLimit ? path : extended;
}

namespace {

struct module_walk_t {
  std::vector<std::string> names;
  std::vector<DWORD64> bases;
  std::vector<ULONG> sizes;
};

BOOL CALLBACK CollectLoadedModule(PCSTR name, DWORD64 base, ULONG size, PVOID context) {
  auto* walk = static_cast<module_walk_t*>(context);
  walk->names.push_back(name != nullptr ? name : "");
  walk->bases.push_back(base);
  walk->sizes.push_back(size);
  return TRUE;
}

BOOL CALLBACK CollectSymbolModule(PCSTR name, DWORD64 base, PVOID context) {
  return CollectLoadedModule(name, base, 0, context);
}

}  // namespace

void exception_log_t::PrintModules(FILE* file, std::string& searchPath) {
  const HANDLE process = GetCurrentProcess();
  module_walk_t walk;
  if (m_startup.modernDbgHelp) {
    EnumerateLoadedModules64(process, &CollectLoadedModule, &walk);
  } else {
    SymEnumerateModules64(process, &CollectSymbolModule, &walk);
  }
  for (std::size_t i = 0; i < walk.names.size(); ++i) {
    const DWORD64 base = walk.bases[i];
    const std::optional<std::string> path = GetModuleFileNameText(reinterpret_cast<HMODULE>(base));
    const std::string fullPath = path && path->size() <= 260 ? *path : std::string();
    const file_version_t version = fullPath.empty() ? file_version_t() : FileVersion(fullPath);
    const auto moduleLine = [&](DWORD64 end) {
      Print(file, "0x%08x - 0x%08x %s (%s) %hu.%hu.%hu.%hu, ", static_cast<unsigned>(base),
            static_cast<unsigned>(end), walk.names[i].c_str(), fullPath.c_str(), version.parts[0], version.parts[1],
            version.parts[2], version.parts[3]);
    };
    if (m_startup.modernDbgHelp) {
      moduleLine(base + walk.sizes[i]);
      if (!fullPath.empty()) {
        searchPath = ExtendSearchPath(searchPath, FolderOf(fullPath));
        SymSetSearchPath(process, searchPath.c_str());
      }
      const std::string image = fullPath.empty() ? walk.names[i] : fullPath;
      if (SymLoadModule64(process, nullptr, image.c_str(), nullptr, base, walk.sizes[i]) != 0 ||
          GetLastError() == ERROR_SUCCESS) {
        Print(file, "symbols loaded");
      } else {
        Print(file, "no matching symbolic information found (error code: 0x%08x)",
              static_cast<unsigned>(GetLastError()));
      }
    } else {
      IMAGEHLP_MODULE64 info = {};
      info.SizeOfStruct = sizeof(info);
      if (SymGetModuleInfo64(process, base, &info)) {
        moduleLine(base + info.ImageSize);
        Print(file, "symbols loaded");
      } else {
        Print(file, "no symbols are available");
      }
    }
    Print(file, "\n");
  }
}

void exception_log_t::WriteEntry(const EXCEPTION_POINTERS* pointers) {
  if (m_startup.dbgHelp == nullptr) return;
  const HANDLE process = GetCurrentProcess();
  std::string searchPath = ExtendSearchPath(kBaseSearchPath, FolderOf(m_startup.modulePath));
  const bool symbols = SymInitialize(process, searchPath.c_str(), m_startup.modernDbgHelp ? FALSE : TRUE) != FALSE;
  if (symbols) {
    DWORD options = SymGetOptions();
    if (m_startup.modernDbgHelp)
      options |= SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS;
    else
      options &= ~static_cast<DWORD>(SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
    SymSetOptions(options & ~static_cast<DWORD>(SYMOPT_UNDNAME));
  }
  FILE* file = OpenSink();
  if (file != nullptr) {
    const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
    const std::time_t now = std::time(nullptr);
    const char* when = std::ctime(&now);
    Print(file,
          "\n/////////////////////////////////////////////////////////////////////////////////////\n"
          "// Exception: 0x%08x, Address: 0x%08x, Date/Time %s"
          "// Process %s (%s), Process ID: 0x%08x, Thread ID: 0x%08x\n",
          record != nullptr ? static_cast<unsigned>(record->ExceptionCode) : 0u,
          record != nullptr ? static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress)) : 0u,
          when != nullptr ? when : "\n", NameOf(m_startup.modulePath).c_str(), m_startup.modulePath.c_str(),
          static_cast<unsigned>(GetCurrentProcessId()), static_cast<unsigned>(GetCurrentThreadId()));
    Print(file, "\n");
    Print(file, "Loaded modules:\n\n");
    // Without a symbol handler the modules are listed all the same, without symbols.
    PrintModules(file, searchPath);
    Print(file, "\n");
    Print(file, "\n");
    Print(file, "\n");
    Print(file, "Stack frames:\n");
  }
  if (symbols) SymCleanup(process);
  if (file != nullptr) CloseSink(file);
}

}  // namespace crash::win32
