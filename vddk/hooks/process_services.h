// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Process-wide services the hooked library interface and the redirection
// replacements share: the VM search patch, the counted subscription to the
// redirection, the switches the interface sets around library calls, the
// registry keys the replacements opened, the automount switch and (Windows
// build) the machine-wide mutex of the advanced transports.
namespace disklib::hook {

// The library's own string object, as the replacement handed to it in place
// of its search string: 8 zero bytes, a 16-byte inline buffer (text and its
// terminating zero), the length and the capacity (always 15).
struct vm_search_string_t {
  std::uint8_t reserved[8];
  char text[16];
  std::uint64_t length;
  std::uint64_t capacity;
};
static_assert(sizeof(vm_search_string_t) == 40, "the library's string layout");
static_assert(offsetof(vm_search_string_t, text) == 8 && offsetof(vm_search_string_t, length) == 24 &&
                  offsetof(vm_search_string_t, capacity) == 32,
              "the library's string layout");

inline constexpr std::size_t kVmSearchInlineCapacity = 15;

struct vm_search_patch_t {
  std::string searchText;
  std::shared_ptr<const vm_search_string_t> replacement;
  bool active = false;
};

// Arms the patch: while active, a search of the library for `vmSearchText`
// ("uuid:...") goes by the VM reference ("moref=..." with its "=" turned
// into ":"). A reference over 15 characters or texts of another form are
// logged as errors and leave the patch as it was; it never throws.
void SetVmSearchReplacement(const std::string& vmSpec, const std::string& vmSearchText);
// A copy taken under the patch's mutex.
vm_search_patch_t GetVmSearchPatch();
// After every open of a disk.
void ClearVmSearchActive();
// The patch's mutex, for readers that must hold it longer than a copy.
std::recursive_mutex& VmSearchMutex();

// One subscription to the redirection; the last holder's release ends it.
class CHookCookie {
 public:
  explicit CHookCookie(std::function<void()> unsubscribe) : m_unsubscribe(std::move(unsubscribe)) {}
  ~CHookCookie() {
    if (m_unsubscribe) m_unsubscribe();
  }
  CHookCookie(const CHookCookie&) = delete;
  CHookCookie& operator=(const CHookCookie&) = delete;

 private:
  std::function<void()> m_unsubscribe;
};

// The first subscriber installs the redirection set, the last one's release
// removes it; a failed installation leaves by exception with no subscriber
// counted.
std::shared_ptr<CHookCookie> SubscribeForAdapters();
std::int32_t GetAdapterSubscriberCount();
bool AreAdaptersInstalled();
// What makes the redirection set (its destruction removes it). Empty puts
// the build's own back: the WinAPI redirection on Windows, a refusal on
// Linux. Returns the previous one.
using adapters_factory_t = std::function<std::shared_ptr<void>()>;
adapters_factory_t SetAdaptersFactory(adapters_factory_t factory);

// The switches the hooked interface sets around library calls and the
// replacements read on whichever thread the library calls from.
// While the library is created: user names lose characters above 255.
void SetLibraryCreation(bool on);
bool IsLibraryCreation();
// While the library prepares for access: the performance counter only grows.
void SetPrepareForAccess(bool on);
bool IsPrepareForAccess();
// While a disk opens: refused volume locks are retried.
void SetOpenActive(bool on);
bool IsOpenActive();
// The thread that opens a disk (0: none) and the tick count at the start.
void SetOpenWatch(std::uint32_t threadId, std::uint32_t startTick);
std::uint32_t GetOpenThreadId();
std::uint32_t GetOpenStartTick();

// Registry keys the redirected registry calls opened (handles by value).
void AddRegistryKey(const void* key);
void RemoveRegistryKey(const void* key);
bool HasRegistryKey(const void* key);

// The mount manager device as the automount switch uses it.
class IMountManagerDevice {
 public:
  virtual ~IMountManagerDevice() = default;
  // One device control call: false with the system error code on failure.
  virtual bool Control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                       std::uint32_t outputSize, std::int32_t& error) = 0;
};
// Opens the device with the desired access: null with the error on failure.
using mount_manager_opener_t =
    std::function<std::unique_ptr<IMountManagerDevice>(std::uint32_t access, std::int32_t& error)>;
// Empty puts the system's device back. Returns the previous one.
mount_manager_opener_t SetMountManagerOpener(mount_manager_opener_t opener);

inline constexpr std::uint32_t kMountManagerAccess = 0xC0000000u;  // read and write
inline constexpr std::uint32_t kQueryAutoMountCode = 0x6D003Cu;
inline constexpr std::uint32_t kSetAutoMountCode = 0x6DC040u;

bool IsAutoMountEnabled();
void SetAutoMountDisabled();
// Turns automatic mounting of new volumes off when it is on; the old state
// is not restored later.
void DisableAutoMount();

#ifdef _WIN32
class APIHook;

// One function of "kernel32.dll" replaced while the holder lives (created
// disabled: the kit's EnableAllHooks puts it in place); `real` reaches the
// function itself.
struct kernel32_hook_t {
  std::shared_ptr<APIHook> holder;
  void* real = nullptr;
};
kernel32_hook_t HookKernel32Function(const char* functionName, void* replacement);

// Holds the machine-wide mutex that keeps disk opens of the advanced
// transports of all processes apart; the release logs "Hot-Add mutex was
// released.".
class CAdvancedTransportLock {
 public:
  explicit CAdvancedTransportLock(void* mutex) : m_mutex(mutex) {}
  ~CAdvancedTransportLock();
  CAdvancedTransportLock(const CAdvancedTransportLock&) = delete;
  CAdvancedTransportLock& operator=(const CAdvancedTransportLock&) = delete;

 private:
  void* m_mutex;
};

// Waits "VddkHotaddSyncTimeoutMs" for the mutex; one left by a process that
// ended holding it is taken with "Advanced transport was abandoned by
// previous holder".
std::unique_ptr<CAdvancedTransportLock> LockAdvancedTransport();
#endif

}  // namespace disklib::hook
