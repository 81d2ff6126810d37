// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/hook_kit.h"

#include "core/win/windows_api.h"
// After <windows.h>, which it needs.
#include <tlhelp32.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace disklib::hook::kit {
namespace {

struct hook_rec_t {
  void* detour = nullptr;
  bool enabled = false;
};

std::mutex g_lock;
bool g_initialized = false;
std::map<void*, hook_rec_t> g_hooks;

bool IsExecutable(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (address == nullptr || VirtualQuery(address, &info, sizeof(info)) != sizeof(info)) return false;
  if (info.State != MEM_COMMIT) return false;
  const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (info.Protect & executable) != 0;
}

// The loaded modules' base addresses; the snapshot can fail while the loader
// is busy, so it is asked again a few times.
std::vector<std::uint8_t*> LoadedModules() {
  std::vector<std::uint8_t*> modules;
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 10 && snapshot == INVALID_HANDLE_VALUE; ++attempt) {
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH) break;
  }
  if (snapshot == INVALID_HANDLE_VALUE) return modules;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    modules.push_back(entry.modBaseAddr);
  }
  CloseHandle(snapshot);
  return modules;
}

bool WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return false;
  // One aligned pointer store: a thread calling through the slot meanwhile
  // sees the old or the new address, never a mix.
  *reinterpret_cast<void* volatile*>(slot) = value;
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof(void*), old, &ignored);
  return true;
}

// Rewrites every import slot of the module whose address is a key of the
// map to that key's value. The image is a mapped module, but its headers are
// still checked against the image size before they are followed.
std::int32_t RewriteModule(std::uint8_t* base, const std::map<void*, void*>& from) {
  if (base == nullptr || from.empty()) return kOk;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(base, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT) return kOk;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 0x10000) return kOk;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return kOk;
  const std::uint64_t imageSize = nt->OptionalHeader.SizeOfImage;
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return kOk;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0 || dir.Size == 0) return kOk;
  for (std::uint64_t at = dir.VirtualAddress; at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= imageSize;
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + at);
    if (desc->Name == 0 && desc->FirstThunk == 0) break;
    for (std::uint64_t slotAt = desc->FirstThunk; slotAt != 0 && slotAt + sizeof(void*) <= imageSize;
         slotAt += sizeof(void*)) {
      auto** slot = reinterpret_cast<void**>(base + slotAt);
      void* value = *slot;
      if (value == nullptr) break;
      const auto it = from.find(value);
      if (it != from.end() && !WriteSlot(slot, it->second)) return kMemoryProtect;
    }
  }
  return kOk;
}

std::int32_t RewriteAll(const std::map<void*, void*>& from) {
  if (from.empty()) return kOk;
  std::int32_t status = kOk;
  for (std::uint8_t* base : LoadedModules()) {
    // Held while its slots are rewritten: a module another thread unloads
    // meanwhile is either still mapped or no longer listed.
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(base), &pinned)) continue;
    const std::int32_t one = RewriteModule(base, from);
    FreeLibrary(pinned);
    if (one != kOk) status = one;
  }
  return status;
}

std::map<void*, void*> EnabledTargets() {
  std::map<void*, void*> from;
  for (const auto& [target, rec] : g_hooks) {
    if (rec.enabled) from[target] = rec.detour;
  }
  return from;
}

}  // namespace

std::int32_t Initialize() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_initialized) return kAlreadyInitialized;
  g_initialized = true;
  return kOk;
}

std::int32_t CreateHook(void* target, void* detour, void** trampoline) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_initialized) return kNotInitialized;
  if (!IsExecutable(target) || !IsExecutable(detour)) return kNotExecutable;
  if (g_hooks.count(target) != 0) return kAlreadyCreated;
  g_hooks[target] = hook_rec_t{detour, false};
  if (trampoline != nullptr) *trampoline = target;
  return kOk;
}

std::int32_t EnableAllHooks() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_initialized) return kNotInitialized;
  std::map<void*, void*> from;
  for (auto& [target, rec] : g_hooks) {
    if (!rec.enabled) from[target] = rec.detour;
  }
  const std::int32_t status = RewriteAll(from);
  if (status != kOk) {
    // Nothing stays half enabled: the slots already rewritten go back.
    std::map<void*, void*> back;
    for (const auto& [target, detour] : from) back[detour] = target;
    RewriteAll(back);
    return status;
  }
  for (auto& [target, rec] : g_hooks) rec.enabled = true;
  return kOk;
}

std::int32_t DisableAllHooks() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_initialized) return kNotInitialized;
  std::map<void*, void*> back;
  for (const auto& [target, rec] : g_hooks) {
    if (rec.enabled) back[rec.detour] = target;
  }
  const std::int32_t status = RewriteAll(back);
  if (status != kOk) return status;
  for (auto& [target, rec] : g_hooks) rec.enabled = false;
  return kOk;
}

std::int32_t RemoveHook(void* target) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_initialized) return kNotInitialized;
  const auto it = g_hooks.find(target);
  if (it == g_hooks.end()) return kNotCreated;
  if (it->second.enabled) {
    const std::int32_t status = RewriteAll({{it->second.detour, target}});
    if (status != kOk) return status;
  }
  g_hooks.erase(it);
  return kOk;
}

std::int32_t ApplyHooksToLoadedModules() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_initialized) return kNotInitialized;
  return RewriteAll(EnabledTargets());
}

std::int32_t ApplyHooksToModule(void* module) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_initialized) return kNotInitialized;
  return RewriteModule(static_cast<std::uint8_t*>(module), EnabledTargets());
}

}  // namespace disklib::hook::kit
