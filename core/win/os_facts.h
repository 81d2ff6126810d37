// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// The version and edition of the running system, the numbers Windows code
// compares against and the readable name the log shows. The getters ask
// the system once per process and keep the answer; a failed question is
// not kept, so the next call asks again. Any thread may call them: each
// cache is filled once under a lock of its own.
namespace win {

// What the system reports, as the rules below read it.
struct os_facts_t {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint16_t servicePackMajor = 0;
  std::uint16_t servicePackMinor = 0;
  // wProductType is VER_NT_WORKSTATION.
  bool workstation = true;
  // The suite mask has VER_SUITE_WH_SERVER.
  bool homeServer = false;
  // GetSystemMetrics(SM_SERVERR2) is not 0.
  bool serverR2 = false;
  // wProcessorArchitecture of GetNativeSystemInfo and of GetSystemInfo.
  std::uint16_t nativeArchitecture = 9;
  std::uint16_t systemArchitecture = 9;
  // After the Server Core mapping.
  std::uint32_t productType = 0;
};

// The rules, apart from where their input comes from.
// 0x60000 + minor * 256 + server bit and the like.
std::uint32_t ComputeOsVersionCode(const os_facts_t& facts);
// 600, 610, 10000 + 10 * release index + server bit, ...; 999999999 when unknown.
std::uint32_t ComputeOsVersionNumber(const os_facts_t& facts);
std::uint32_t ComputeOsFamily(std::uint32_t versionNumber);
// 1 x86, 2 x64, 3 Itanium, 4 ARM; 0 (with a warning) for anything else.
std::uint32_t ComputeProcessorArchitecture(std::uint16_t nativeArchitecture);
std::string ComputeOsName(const os_facts_t& facts);
// The name, then " (major.minor.build)" and the service pack.
std::string ComputeOsVersionText(const os_facts_t& facts);
// The product type of a "Server Core" installation for a raw one.
std::uint32_t MapServerCoreProductType(std::uint32_t rawType, const std::string& installationType);
bool IsCoreEdition(std::uint32_t productType);
bool IsNanoEdition(std::uint32_t productType);

// The running system's.
std::uint32_t GetOsMajor();
std::uint32_t GetOsMinor();
std::uint32_t GetOsBuild();
std::uint32_t GetOsServicePackMajor();
std::uint32_t GetOsServicePackMinor();
bool IsWorkstation();
bool Is64BitSystem();
bool Is32BitSystem();
std::uint32_t GetProductType();
std::uint32_t GetOsVersionCode();
std::uint32_t GetOsVersionNumber();
std::uint32_t GetOsFamily();
std::uint32_t GetProcessorArchitecture();
std::string GetOsName();
std::string GetOsVersionText();
// The system folder has no "msiexec.exe".
bool IsMsiexecMissing();
// All of the running system's facts at once.
os_facts_t GetOsFacts();

}  // namespace win
