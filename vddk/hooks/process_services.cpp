// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/process_services.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "logging/channels.h"

namespace disklib::hook {

// The build's own pieces (process_services_win.cpp, process_services_posix.cpp).
std::shared_ptr<void> CreateSystemAdapters();
std::unique_ptr<IMountManagerDevice> OpenSystemMountManager(std::uint32_t access, std::int32_t& error);

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t size = std::strlen(prefix);
  if (text.size() < size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

struct vm_search_state_t {
  std::recursive_mutex mutex;
  std::string searchText;
  std::shared_ptr<const vm_search_string_t> replacement;
  bool active = false;
};

vm_search_state_t& VmSearchState() {
  static vm_search_state_t* state = new vm_search_state_t;
  return *state;
}

struct adapters_state_t {
  std::recursive_mutex lock;
  std::int32_t subscribers = 0;
  std::shared_ptr<void> adapters;
  adapters_factory_t factory;
};

adapters_state_t& AdaptersState() {
  static adapters_state_t* state = new adapters_state_t;
  return *state;
}

// Written by the one thread that calls the library, read by the
// replacements on any thread: atomics without ordering suffice.
std::atomic<bool> g_libraryCreation{false};
std::atomic<bool> g_prepareForAccess{false};
std::atomic<bool> g_openActive{false};
std::atomic<std::uint32_t> g_openThreadId{0};
std::atomic<std::uint32_t> g_openStartTick{0};

struct registry_keys_t {
  std::recursive_mutex mutex;
  std::set<const void*> keys;
};

registry_keys_t& RegistryKeys() {
  static registry_keys_t* keys = new registry_keys_t;
  return *keys;
}

std::mutex& MountManagerLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

mount_manager_opener_t& MountManagerOpener() {
  static mount_manager_opener_t* opener = new mount_manager_opener_t;
  return *opener;
}

std::string AccessText(std::uint32_t access) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(access));
  return text;
}

std::unique_ptr<IMountManagerDevice> OpenMountManager() {
  mount_manager_opener_t opener;
  {
    std::lock_guard<std::mutex> guard(MountManagerLock());
    opener = MountManagerOpener();
  }
  std::int32_t error = 0;
  std::unique_ptr<IMountManagerDevice> device =
      opener ? opener(kMountManagerAccess, error) : OpenSystemMountManager(kMountManagerAccess, error);
  if (!device) {
    throw exc::win_sys_exc_t("Failed to open MountPointManager device. Desired access: [%1]",
                             AccessText(kMountManagerAccess), error);
  }
  return device;
}

}  // namespace

void SetVmSearchReplacement(const std::string& vmSpec, const std::string& vmSearchText) {
  const logging::channel_t& log = logging::channels::dsk();
  if (vmSpec.size() > kVmSearchInlineCapacity) {
    log.error("Not implemented: VM reference '%1' cannot fit into internal buffer", vmSpec);
    return;
  }
  if (!StartsWithNoCase(vmSpec, "moref=")) {
    log.error("Unexpected VM reference format: '%1'", vmSpec);
    return;
  }
  if (!StartsWithNoCase(vmSearchText, "uuid:")) {
    log.error("Unexpected VM uuid format: '%1'", vmSearchText);
    return;
  }
  std::string changed = vmSpec;
  changed[5] = ':';
  auto replacement = std::make_shared<vm_search_string_t>();
  std::memset(replacement.get(), 0, sizeof(vm_search_string_t));
  std::memcpy(replacement->text, changed.data(), changed.size());
  replacement->length = changed.size();
  replacement->capacity = kVmSearchInlineCapacity;
  vm_search_state_t& state = VmSearchState();
  std::lock_guard<std::recursive_mutex> guard(state.mutex);
  state.searchText = vmSearchText;
  state.replacement = std::move(replacement);
  state.active = true;
}

vm_search_patch_t GetVmSearchPatch() {
  vm_search_state_t& state = VmSearchState();
  std::lock_guard<std::recursive_mutex> guard(state.mutex);
  return {state.searchText, state.replacement, state.active};
}

void ClearVmSearchActive() {
  vm_search_state_t& state = VmSearchState();
  std::lock_guard<std::recursive_mutex> guard(state.mutex);
  state.active = false;
}

std::recursive_mutex& VmSearchMutex() { return VmSearchState().mutex; }

namespace {

void UnsubscribeFromAdapters() {
  logging::channels::dsk().info("Unsubscribing from adapters");
  adapters_state_t& state = AdaptersState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (--state.subscribers <= 0) {
    state.subscribers = 0;
    // Removed under the lock: a new subscriber never meets a half-removed set.
    state.adapters.reset();
  }
}

}  // namespace

std::shared_ptr<CHookCookie> SubscribeForAdapters() {
  logging::channels::dsk().info("Subscribing for adapters");
  adapters_state_t& state = AdaptersState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  auto cookie = std::make_shared<CHookCookie>(&UnsubscribeFromAdapters);
  if (!state.adapters) {
    state.adapters = state.factory ? state.factory() : CreateSystemAdapters();
    if (!state.adapters) throw exc::runtime_exc_t("Failed to install WinAPI redirection");
  }
  ++state.subscribers;
  return cookie;
}

std::int32_t GetAdapterSubscriberCount() {
  adapters_state_t& state = AdaptersState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  return state.subscribers;
}

bool AreAdaptersInstalled() {
  adapters_state_t& state = AdaptersState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  return state.adapters != nullptr;
}

adapters_factory_t SetAdaptersFactory(adapters_factory_t factory) {
  adapters_state_t& state = AdaptersState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  std::swap(state.factory, factory);
  return factory;
}

void SetLibraryCreation(bool on) { g_libraryCreation.store(on, std::memory_order_relaxed); }
bool IsLibraryCreation() { return g_libraryCreation.load(std::memory_order_relaxed); }
void SetPrepareForAccess(bool on) { g_prepareForAccess.store(on, std::memory_order_relaxed); }
bool IsPrepareForAccess() { return g_prepareForAccess.load(std::memory_order_relaxed); }
void SetOpenActive(bool on) { g_openActive.store(on, std::memory_order_relaxed); }
bool IsOpenActive() { return g_openActive.load(std::memory_order_relaxed); }

void SetOpenWatch(std::uint32_t threadId, std::uint32_t startTick) {
  // The start first: a reader that sees the thread sees its start.
  g_openStartTick.store(startTick, std::memory_order_release);
  g_openThreadId.store(threadId, std::memory_order_release);
}
std::uint32_t GetOpenThreadId() { return g_openThreadId.load(std::memory_order_acquire); }
std::uint32_t GetOpenStartTick() { return g_openStartTick.load(std::memory_order_acquire); }

void AddRegistryKey(const void* key) {
  registry_keys_t& keys = RegistryKeys();
  std::lock_guard<std::recursive_mutex> guard(keys.mutex);
  keys.keys.insert(key);
}

void RemoveRegistryKey(const void* key) {
  registry_keys_t& keys = RegistryKeys();
  std::lock_guard<std::recursive_mutex> guard(keys.mutex);
  keys.keys.erase(key);
}

bool HasRegistryKey(const void* key) {
  registry_keys_t& keys = RegistryKeys();
  std::lock_guard<std::recursive_mutex> guard(keys.mutex);
  return keys.keys.count(key) != 0;
}

mount_manager_opener_t SetMountManagerOpener(mount_manager_opener_t opener) {
  std::lock_guard<std::mutex> guard(MountManagerLock());
  std::swap(MountManagerOpener(), opener);
  return opener;
}

bool IsAutoMountEnabled() {
  try {
    const std::unique_ptr<IMountManagerDevice> device = OpenMountManager();
    std::uint32_t state = 0;
    std::int32_t error = 0;
    if (!device->Control(kQueryAutoMountCode, nullptr, 0, &state, sizeof(state), error))
      throw exc::win_sys_exc_t("Failed to query auto-mount", error);
    return state == 1;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to query auto-mount state", e);
  }
}

void SetAutoMountDisabled() {
  try {
    const std::unique_ptr<IMountManagerDevice> device = OpenMountManager();
    const std::uint32_t disabled = 0;
    std::int32_t error = 0;
    if (!device->Control(kSetAutoMountCode, &disabled, sizeof(disabled), nullptr, 0, error))
      throw exc::win_sys_exc_t("Failed to set auto-mount", error);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to change auto-mount state. Value: [%1]", std::string("0"), e);
  }
}

void DisableAutoMount() {
  try {
    if (IsAutoMountEnabled()) {
      logging::channels::vdl().trace("Disabling automatic mounting of new volumes");
      SetAutoMountDisabled();
    } else {
      logging::channels::vdl().trace("Automatic mounting of new volumes is already disabled");
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to disable automatic mounting of new volumes", e);
  }
}

}  // namespace disklib::hook
