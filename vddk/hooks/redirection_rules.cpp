// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/redirection_rules.h"

#include <atomic>
#include <cstring>
#include <cwchar>

#include "core/util/format.h"
#include "logging/channels.h"

namespace disklib::hook {
namespace {

// Written by the thread making the library call around which it is set and
// read by replacements on any thread, which may see the old value: relaxed
// atomics, so that reading it is no data race.
std::atomic<std::uint32_t> g_vicPort{443};
std::atomic<bool> g_regRedirection{false};

}  // namespace

void SetVicPort(std::uint32_t port) {
  g_vicPort.store(port, std::memory_order_relaxed);
  logging::channels::dsk().trace(util::str_format("Setting VIC port to %1", port));
}

std::uint32_t GetVicPort() { return g_vicPort.load(std::memory_order_relaxed); }

void EnableRegRedirection(bool enabled) {
  g_regRedirection.store(enabled, std::memory_order_relaxed);
  logging::channels::dsk().trace(util::str_format("Enable reg redirection is %1", enabled ? "true" : "false"));
}

bool IsRegRedirectionEnabled() { return g_regRedirection.load(std::memory_order_relaxed); }

bool IsVolatileKeyName(const char* subKey) { return subKey != nullptr && std::strcmp(subKey, kVolatileKey) == 0; }

bool IsVolatileKeyName(const wchar_t* subKey) {
  if (subKey == nullptr) return false;
  for (std::size_t i = 0; i < sizeof(kVolatileKey); ++i) {
    if (subKey[i] != static_cast<wchar_t>(static_cast<unsigned char>(kVolatileKey[i]))) return false;
  }
  return true;
}

bool AnswersHostIdentifier(bool haveData, const std::uint32_t* size, bool wide, bool nameIsUuidHost,
                           bool keyTracked) {
  const std::uint32_t needed = wide ? kHostIdentifierWideBytes : kHostIdentifierBytes;
  return IsRegRedirectionEnabled() && haveData && size != nullptr && *size >= needed && nameIsUuidHost &&
         keyTracked;
}

std::optional<std::string> SubstituteVicPort(const void* address, int length, std::uint32_t vicPort) {
  if (address == nullptr || vicPort == 443 || length != 16) return std::nullopt;
  std::string copy(static_cast<const char*>(address), 16);
  // sin_port, in network order, follows the two bytes of the family.
  const unsigned port = (static_cast<unsigned char>(copy[2]) << 8) | static_cast<unsigned char>(copy[3]);
  if (port != 443) return std::nullopt;
  copy[2] = static_cast<char>((vicPort >> 8) & 0xFF);
  copy[3] = static_cast<char>(vicPort & 0xFF);
  return copy;
}

bool ReadGrowingCounter(std::int64_t* value, std::int64_t& last, bool growing,
                        const std::function<bool(std::int64_t*)>& read, const std::function<void()>& wait) {
  const bool ok = read(value);
  if (!ok || !growing || value == nullptr) return ok;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (last < *value) break;
    wait();
    if (!read(value)) break;
  }
  last = *value;
  return true;
}

bool LockVolumeWithRetry(std::uint32_t code, bool retrying, bool ignoreLocked,
                         const std::function<bool(std::uint32_t& lastError)>& call,
                         const std::function<void()>& wait) {
  std::uint32_t error = 0;
  const bool first = call(error);
  if (first || code != kLockVolumeCode || error != 5 || !retrying) return first;
  for (int attempt = 0; attempt < 10; ++attempt) {
    wait();
    std::uint32_t ignored = 0;
    if (call(ignored)) return true;
  }
  return ignoreLocked ? true : first;
}

void FoldUserName(wchar_t* name, std::uint32_t size) {
  if (name == nullptr) return;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (static_cast<std::uint32_t>(name[i]) > 255) name[i] = L'_';
  }
}

std::optional<std::string> WidenedUtf8Candidate(const std::wstring& path) {
  // Built in the optional it is returned in: GCC 12 sees a read past the string in the inlined
  // move of a local string into the optional (a false -Warray-bounds).
  std::optional<std::string> candidate(std::in_place);
  std::string& bytes = *candidate;
  bytes.reserve(path.size());
  for (const wchar_t c : path) {
    if (static_cast<std::uint32_t>(c) > 255) {
      candidate.reset();
      return candidate;
    }
    bytes.push_back(static_cast<char>(c));
  }
  if (bytes.find("KolvaBackup\\KolvaAgent-") == std::string::npos || bytes.find("vmware-") == std::string::npos)
    candidate.reset();
  return candidate;
}

bool MayBeDevicePath(const std::string& path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }
bool MayBeDevicePath(const std::wstring& path) { return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\'; }

}  // namespace disklib::hook
