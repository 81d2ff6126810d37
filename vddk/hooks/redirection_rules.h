// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the WinAPI redirection decides, apart from the Windows calls it
// makes, so that both builds test it: the process-wide switches it offers,
// the fixed host identifier, and the rules of the port, registry, counter,
// user-name, volume-lock and UTF-8 path replacements.
namespace disklib::hook {

// The port of the program's connection to the vSphere server; 443 until
// set. Logs "Setting VIC port to %1" (trace, "dsk").
void SetVicPort(std::uint32_t port);
std::uint32_t GetVicPort();
// Logs "Enable reg redirection is %1" (trace, "dsk").
void EnableRegRedirection(bool enabled);
bool IsRegRedirectionEnabled();

// The host identifier handed out for "UUIDHost": sixteen two-digit numbers,
// a hyphen between the eighth and the ninth, 47 characters.
inline constexpr char kHostIdentifier[] = "52 6b 1c 3d 4e 5f 60 71-82 93 a4 b5 c6 d7 e8 f9";
inline constexpr wchar_t kHostIdentifierWide[] = L"52 6b 1c 3d 4e 5f 60 71-82 93 a4 b5 c6 d7 e8 f9";
// Bytes handed out, the terminating zero included (the wide form in UTF-16).
inline constexpr std::uint32_t kHostIdentifierBytes = 48;
inline constexpr std::uint32_t kHostIdentifierWideBytes = 96;
static_assert(sizeof(kHostIdentifier) == kHostIdentifierBytes &&
                  sizeof(kHostIdentifierWide) == 48 * sizeof(wchar_t),
              "47 characters and the terminating zero");
inline constexpr char kHostIdentifierValue[] = "UUIDHost";
inline constexpr char kVolatileKey[] = "SOFTWARE\\VMware, Inc.\\volatile";

// The sub-key the registry replacements answer for, exactly (letter case
// counts).
bool IsVolatileKeyName(const char* subKey);
bool IsVolatileKeyName(const wchar_t* subKey);
// Whether the host identifier answers a value query: switch on, a buffer
// and a size given, at least 48 bytes (narrow) or 96 (wide), the value name
// exactly "UUIDHost" and the key one of those the replacements opened.
bool AnswersHostIdentifier(bool haveData, const std::uint32_t* size, bool wide, bool nameIsUuidHost,
                           bool keyTracked);

// The 16 bytes of an IPv4 address to connect to instead, when the address
// is one of 16 bytes on port 443 and the VIC port is another.
std::optional<std::string> SubstituteVicPort(const void* address, int length, std::uint32_t vicPort);

// The performance counter while it must only grow: `read` is the real
// counter (false: failed), `wait` sleeps one millisecond. Returns the
// result the replacement gives.
bool ReadGrowingCounter(std::int64_t* value, std::int64_t& last, bool growing,
                        const std::function<bool(std::int64_t*)>& read, const std::function<void()>& wait);

// FSCTL_LOCK_VOLUME.
inline constexpr std::uint32_t kLockVolumeCode = 0x90018;
// The volume-lock retry: `call` is the real device control (its result and
// last error), `wait` sleeps 100 ms. Retries only a refused lock during the
// open; after ten more refusals the lock counts as taken when `ignoreLocked`.
bool LockVolumeWithRetry(std::uint32_t code, bool retrying, bool ignoreLocked,
                         const std::function<bool(std::uint32_t& lastError)>& call,
                         const std::function<void()>& wait);

// Characters above 255 among the first `size` become "_".
void FoldUserName(wchar_t* name, std::uint32_t size);

// A wide path made only of characters up to 255 may be UTF-8 bytes widened
// one by one: the bytes, when they hold both "KolvaBackup\KolvaAgent-" and
// "vmware-", else nothing.
std::optional<std::string> WidenedUtf8Candidate(const std::wstring& path);

// A path the physical-drive handle registry may need (two backslashes first).
bool MayBeDevicePath(const std::string& path);
bool MayBeDevicePath(const std::wstring& path);

}  // namespace disklib::hook
