// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/os_facts.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/security/files_access.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "core/win/reg_options.h"
#include "core/win/windows_api.h"

namespace win {
namespace {

const char kVersionFailure[] = "Failed to determine operating system version";

// A value asked for once per process. A computation that throws stores
// nothing, so the next call computes again.
template <class T>
class cache_t {
 public:
  template <class Compute>
  T Get(Compute compute) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_value) m_value = compute();
    return *m_value;
  }

 private:
  std::mutex m_lock;
  std::optional<T> m_value;
};

// Release index of a Windows 10 build, first match wins.
std::uint32_t ReleaseIndex(std::uint32_t build) {
  const struct {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t release;
    std::uint32_t index;
  } ranges[] = {
      {9841, 10166, 10240, 0}, {10525, 10576, 10586, 1}, {11082, 14390, 14393, 2}, {14901, 15061, 15063, 3},
      {16170, 16296, 16299, 4}, {16353, 17134, 17134, 5}, {17604, 17760, 17763, 6}, {18204, 18362, 18362, 7},
      {18363, 18363, 18363, 8},
  };
  for (const auto& range : ranges) {
    if ((build >= range.first && build <= range.last) || build == range.release) return range.index;
  }
  return build >= 18836 ? 9 : 0;
}

struct release_t {
  std::uint32_t yearMonth = 0;  // 0: none
  bool preview = false;
};

// The Windows 10 release a version belongs to, compared as major.minor.build.
release_t WindowsTenRelease(const os_facts_t& facts) {
  const auto version = [](std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    return (static_cast<std::uint64_t>(major) << 40) | (static_cast<std::uint64_t>(minor) << 32) | build;
  };
  const std::uint64_t v = version(facts.major, facts.minor, facts.build);
  if (facts.major > 10) return {};
  if (v > version(6, 4, 9840) && v < version(10, 0, 10167)) return {1507, true};
  if (facts.major != 10 || facts.minor != 0) return {};
  const std::uint32_t b = facts.build;
  const struct {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t yearMonth;
    bool preview;
  } table[] = {
      {10240, 10240, 1507, false}, {10525, 10576, 1511, true},  {10586, 10586, 1511, false},
      {11082, 14390, 1607, true},  {14393, 14393, 1607, false}, {14901, 15061, 1703, true},
      {15063, 15063, 1703, false}, {16170, 16296, 1709, true},  {16299, 16299, 1709, false},
      {16353, 17133, 1803, true},  {17134, 17134, 1803, false}, {17604, 17760, 1809, true},
      {17763, 17763, 1809, false}, {18204, 18361, 1903, true},  {18362, 18362, 1903, false},
      {18363, 18363, 1909, false},
  };
  for (const auto& row : table) {
    if (b >= row.first && b <= row.last) return {row.yearMonth, row.preview};
  }
  if (b > 18835) return {2003, true};
  return {};
}

std::string Decorated(const std::string& name, const std::vector<std::string>& decorations) {
  if (decorations.empty()) return name;
  std::string text = name + " (";
  for (std::size_t i = 0; i < decorations.size(); ++i) text += (i == 0 ? "" : ", ") + decorations[i];
  return text + ")";
}

bool Is64(const os_facts_t& facts) {
  return facts.nativeArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         facts.nativeArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}
bool Is32(const os_facts_t& facts) { return facts.nativeArchitecture == PROCESSOR_ARCHITECTURE_INTEL; }

}  // namespace

std::uint32_t ComputeOsVersionCode(const os_facts_t& facts) {
  const std::uint32_t serverBit = facts.workstation ? 0 : 1;
  if (facts.major <= 5) return facts.major * 0x10000 + facts.minor * 0x100;
  if (facts.major == 6 && facts.minor != 4) return 0x60000 + facts.minor * 0x100 + serverBit;
  return 0xA0000 + ReleaseIndex(facts.build) * 0x100 + serverBit;
}

std::uint32_t ComputeOsVersionNumber(const os_facts_t& facts) {
  const std::uint32_t code = ComputeOsVersionCode(facts);
  switch (code) {
    case 0x50000: return 500;
    case 0x50100: return 510;
    case 0x50200:
      if (facts.workstation && ComputeProcessorArchitecture(facts.nativeArchitecture) == 2) return 520;
      if (facts.homeServer) return 522;
      if (facts.serverR2) return 523;
      return 521;
    case 0x60000: return 600;
    case 0x60001: return 601;
    case 0x60100: return 610;
    case 0x60101: return 611;
    case 0x60200: return 620;
    case 0x60201: return 621;
    case 0x60300: return 630;
    case 0x60301: return 631;
    default: break;
  }
  if (code >= 0xA0000 && code <= 0xA0901 && (code & 0xFE) == 0) {
    return 10000 + 10 * ((code - 0xA0000) >> 8) + (code & 1);
  }
  return 999999999;
}

std::uint32_t ComputeOsFamily(std::uint32_t number) {
  if (number == 500 || number == 510) return number;
  if (number >= 520 && number <= 523) return 520;
  if (number == 600 || number == 601) return 600;
  if (number == 610 || number == 611) return 610;
  if (number == 620 || number == 621) return 620;
  if (number == 630 || number == 631) return 630;
  if (number >= 10000 && number <= 10091) return 10000;
  return 0;
}

std::uint32_t ComputeProcessorArchitecture(std::uint16_t native) {
  switch (native) {
    case PROCESSOR_ARCHITECTURE_INTEL: return 1;
    case PROCESSOR_ARCHITECTURE_AMD64: return 2;
    case PROCESSOR_ARCHITECTURE_IA64: return 3;
    case PROCESSOR_ARCHITECTURE_ARM: return 4;
    default: break;
  }
  logging::core_logs::general.warning("Unexpected processor architecture: '%1'.", util::to_str(native));
  return 0;
}

bool IsCoreEdition(std::uint32_t type) {
  switch (type) {
    case 12: case 13: case 14: case 29: case 39: case 40: case 41: case 43: case 44: case 45: case 46: case 63:
      return true;
    default: return type >= 145 && type <= 148;
  }
}

bool IsNanoEdition(std::uint32_t type) { return type == 143 || type == 144; }

std::uint32_t MapServerCoreProductType(std::uint32_t raw, const std::string& installationType) {
  if (installationType != "Server Core") return raw;
  const std::pair<std::uint32_t, std::uint32_t> map[] = {{7, 13},  {8, 12},  {10, 14}, {17, 29}, {20, 43}, {21, 44},
                                                         {22, 45}, {23, 46}, {25, 63}, {36, 40}, {37, 39}, {38, 41}};
  for (const auto& [from, to] : map) {
    if (raw == from) return to;
  }
  return raw;
}

std::string ComputeOsName(const os_facts_t& facts) {
  const bool server = !facts.workstation;
  std::vector<std::string> decorations;
  const auto classic = [&](const char* workstationName, const char* serverName) {
    if (Is32(facts)) decorations.push_back("32-bit");
    if (Is64(facts)) decorations.push_back("64-bit");
    if (IsCoreEdition(facts.productType)) decorations.push_back("Core");
    return Decorated(server ? serverName : workstationName, decorations);
  };
  const std::uint32_t major = facts.major;
  const std::uint32_t minor = facts.minor;
  if (major == 5 && minor == 0) return "Microsoft Windows 2000";
  if (major == 5 && minor == 1) return "Microsoft Windows XP";
  if (major == 5 && minor == 2) {
    if (facts.workstation && facts.systemArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
      return "Microsoft Windows XP Professional x64 Edition";
    }
    if (facts.homeServer) return "Microsoft Windows Home Server";
    if (facts.serverR2) return classic("", "Microsoft Windows Server 2003 R2");
    return classic("", "Microsoft Windows Server 2003");
  }
  if (major == 6 && minor == 0) return classic("Microsoft Windows Vista", "Microsoft Windows Server 2008");
  if (major == 6 && minor == 1) return classic("Microsoft Windows 7", "Microsoft Windows Server 2008 R2");
  if (major == 6 && minor == 2) return classic("Microsoft Windows 8", "Microsoft Windows Server 2012");
  if (major == 6 && minor == 3) return classic("Microsoft Windows 8.1", "Microsoft Windows Server 2012 R2");
  if (!((major == 6 && minor == 4) || (major == 10 && minor == 0))) {
    return "Unknown Windows " + util::to_str(major) + "." + util::to_str(minor);
  }

  const release_t release = WindowsTenRelease(facts);
  if (release.yearMonth != 0) decorations.push_back(util::to_str(release.yearMonth));
  if (Is32(facts)) decorations.push_back("32-bit");
  if (Is64(facts)) decorations.push_back("64-bit");
  if (release.preview) decorations.push_back("Technical Preview");
  if (IsNanoEdition(facts.productType)) decorations.push_back("Nano");
  if (IsCoreEdition(facts.productType)) decorations.push_back("Core");
  const char* name = !server ? "Microsoft Windows 10"
                     : release.yearMonth > 1808 ? "Microsoft Windows Server 2019"
                                                : "Microsoft Windows Server 2016";
  return Decorated(name, decorations);
}

std::string ComputeOsVersionText(const os_facts_t& facts) {
  std::string text = ComputeOsName(facts) + " (" + util::to_str(facts.major) + "." + util::to_str(facts.minor) +
                     "." + util::to_str(facts.build) + ")";
  if (facts.servicePackMajor > 0 || facts.servicePackMinor > 0) {
    text += " Service Pack " + util::to_str(facts.servicePackMajor);
    if (facts.servicePackMinor > 0) text += "." + util::to_str(facts.servicePackMinor);
  }
  return text;
}

namespace {

struct version_numbers_t {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint16_t servicePackMajor = 0;
  std::uint16_t servicePackMinor = 0;
};

// VerifyVersionInfoA with one component equal to each candidate in turn;
// the limit when none matches.
template <class Fill>
std::uint32_t Probe(DWORD typeMask, std::uint32_t limit, Fill fill) {
  const ULONGLONG condition = VerSetConditionMask(0, typeMask, VER_EQUAL);
  for (std::uint32_t candidate = 0; candidate < limit; ++candidate) {
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    fill(info, candidate);
    if (VerifyVersionInfoA(&info, typeMask, condition)) return candidate;
    const DWORD error = GetLastError();
    if (error != 0 && error != ERROR_OLD_WIN_VERSION) {
      throw exc::win_sys_exc_t(kVersionFailure, static_cast<std::int32_t>(error));
    }
  }
  return limit;
}

version_numbers_t AskVersionNumbers() {
  using rtl_get_version_t = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto rtlGetVersion =
      ntdll != nullptr ? reinterpret_cast<rtl_get_version_t>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
  if (rtlGetVersion != nullptr) {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) == 0) {
      return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.wServicePackMajor,
              info.wServicePackMinor};
    }
  }
  version_numbers_t numbers;
  numbers.major = Probe(VER_MAJORVERSION, 100, [](OSVERSIONINFOEXA& i, std::uint32_t v) { i.dwMajorVersion = v; });
  numbers.minor = Probe(VER_MINORVERSION, 100, [](OSVERSIONINFOEXA& i, std::uint32_t v) { i.dwMinorVersion = v; });
  numbers.build = Probe(VER_BUILDNUMBER, 99999, [](OSVERSIONINFOEXA& i, std::uint32_t v) { i.dwBuildNumber = v; });
  numbers.servicePackMajor = static_cast<std::uint16_t>(Probe(
      VER_SERVICEPACKMAJOR, 100, [](OSVERSIONINFOEXA& i, std::uint32_t v) { i.wServicePackMajor = WORD(v); }));
  numbers.servicePackMinor = static_cast<std::uint16_t>(Probe(
      VER_SERVICEPACKMINOR, 100, [](OSVERSIONINFOEXA& i, std::uint32_t v) { i.wServicePackMinor = WORD(v); }));
  return numbers;
}

version_numbers_t VersionNumbers() {
  static cache_t<version_numbers_t> cache;
  return cache.Get(AskVersionNumbers);
}

struct edition_flags_t {
  bool workstation = true;
  bool homeServer = false;
};

edition_flags_t EditionFlags() {
  static cache_t<edition_flags_t> cache;
  return cache.Get([] {
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
#pragma GCC diagnostic pop
      throw exc::win_sys_exc_t(kVersionFailure, static_cast<std::int32_t>(GetLastError()));
    }
    return edition_flags_t{info.wProductType == VER_NT_WORKSTATION, (info.wSuiteMask & VER_SUITE_WH_SERVER) != 0};
  });
}

std::uint16_t NativeArchitecture() {
  static cache_t<std::uint16_t> cache;
  return cache.Get([] {
    SYSTEM_INFO info = {};
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
  });
}

using get_product_info_t = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);

// GetProductInfo of kernel32.dll, which older systems lack; the module
// stays loaded for the life of the process.
get_product_info_t ProductInfoFunction() {
  static std::mutex lock;
  static bool loaded = false;
  static get_product_info_t function = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (loaded) return function;
  logging::core_logs::cli.info("Loading kernel32.dll ...");
  const HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  if (kernel == nullptr) {
    throw exc::win_sys_exc_t("Failed to load module kernel32.dll", static_cast<std::int32_t>(GetLastError()));
  }
  function = reinterpret_cast<get_product_info_t>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetProductInfo")));
  if (function == nullptr) logging::core_logs::cli.warning("Failed to load method 'GetProductInfo' from kernel32.dll");
  loaded = true;
  return function;
}

// Empty when the system's answer is a failure, which is given as 0 and not kept.
std::optional<std::uint32_t> AskProductType() {
  std::uint32_t raw = 0;
  if (const get_product_info_t function = ProductInfoFunction()) {
    DWORD type = 0;
    if (!function(GetOsMajor(), GetOsMinor(), GetOsServicePackMajor(), GetOsServicePackMinor(), &type)) {
      return std::nullopt;
    }
    raw = type;
  }
  try {
    const reg_options current = reg_options::Open(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    return MapServerCoreProductType(raw, current.GetString("InstallationType", ""));
  } catch (const std::exception&) {
    return raw;
  }
}

}  // namespace

std::uint32_t GetOsMajor() { return VersionNumbers().major; }
std::uint32_t GetOsMinor() { return VersionNumbers().minor; }
std::uint32_t GetOsBuild() { return VersionNumbers().build; }
std::uint32_t GetOsServicePackMajor() { return VersionNumbers().servicePackMajor; }
std::uint32_t GetOsServicePackMinor() { return VersionNumbers().servicePackMinor; }
bool IsWorkstation() { return EditionFlags().workstation; }
bool Is64BitSystem() {
  const std::uint16_t native = NativeArchitecture();
  return native == PROCESSOR_ARCHITECTURE_AMD64 || native == PROCESSOR_ARCHITECTURE_IA64;
}
bool Is32BitSystem() { return NativeArchitecture() == PROCESSOR_ARCHITECTURE_INTEL; }

std::uint32_t GetProductType() {
  static std::mutex lock;
  static std::optional<std::uint32_t> cached;
  std::lock_guard<std::mutex> guard(lock);
  if (!cached) cached = AskProductType();
  return cached.value_or(0);
}

os_facts_t GetOsFacts() {
  os_facts_t facts;
  const version_numbers_t numbers = VersionNumbers();
  facts.major = numbers.major;
  facts.minor = numbers.minor;
  facts.build = numbers.build;
  facts.servicePackMajor = numbers.servicePackMajor;
  facts.servicePackMinor = numbers.servicePackMinor;
  const edition_flags_t flags = EditionFlags();
  facts.workstation = flags.workstation;
  facts.homeServer = flags.homeServer;
  facts.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
  facts.nativeArchitecture = NativeArchitecture();
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  facts.systemArchitecture = info.wProcessorArchitecture;
  facts.productType = GetProductType();
  return facts;
}

std::uint32_t GetOsVersionCode() {
  static cache_t<std::uint32_t> cache;
  return cache.Get([] { return ComputeOsVersionCode(GetOsFacts()); });
}

std::uint32_t GetOsVersionNumber() {
  static cache_t<std::uint32_t> cache;
  return cache.Get([] { return ComputeOsVersionNumber(GetOsFacts()); });
}

std::uint32_t GetOsFamily() { return ComputeOsFamily(GetOsVersionNumber()); }

std::uint32_t GetProcessorArchitecture() { return ComputeProcessorArchitecture(NativeArchitecture()); }

std::string GetOsName() { return ComputeOsName(GetOsFacts()); }

std::string GetOsVersionText() { return ComputeOsVersionText(GetOsFacts()); }

bool IsMsiexecMissing() {
  static cache_t<bool> cache;
  return cache.Get([] {
    logging::core_logs::general.trace("Getting system directory");
    char folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    std::string path(folder, length < MAX_PATH ? length : 0);
    path += path.empty() || path.back() == '\\' ? "msiexec.exe" : "\\msiexec.exe";
    const std::wstring wide = util::mbstr_to_wstr(path);
    security::CheckFilesAccess(wide);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES;
  });
}

}  // namespace win
