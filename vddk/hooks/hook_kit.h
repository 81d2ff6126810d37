// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The process's function-hooking kit (Windows build): a hook redirects every
// import-table slot that holds the target's address to the detour, in each
// module loaded when the hooks are enabled and in each module handed to
// ApplyHooksToLoadedModules later. Function bodies are never rewritten, so
// the trampoline is the target itself. A call that reaches the target another
// way (an address taken through GetProcAddress) is not redirected.
// Any thread; the kit serialises its operations.
namespace disklib::hook::kit {

// The status values; the texts are exc::GetMinHookStatusText's.
enum status_t : std::int32_t {
  kUnknown = -1,
  kOk = 0,
  kAlreadyInitialized = 1,
  kNotInitialized = 2,
  kAlreadyCreated = 3,
  kNotCreated = 4,
  kEnabled = 5,
  kDisabled = 6,
  kNotExecutable = 7,
  kUnsupportedFunction = 8,
  kMemoryAlloc = 9,
  kMemoryProtect = 10,
};

// kAlreadyInitialized on a second call; the kit is never uninitialised.
std::int32_t Initialize();
// Records a hook, not yet enabled, and writes the address through which the
// real function is called. kNotExecutable when the target is not in
// executable memory or the detour is null.
std::int32_t CreateHook(void* target, void* detour, void** trampoline);
// Redirects the slots of every loaded module for each created hook.
std::int32_t EnableAllHooks();
// Puts the target back into every slot of every loaded module that holds a
// hook's detour.
std::int32_t DisableAllHooks();
// Disables the hook first when it is enabled.
std::int32_t RemoveHook(void* target);
// For the library-loading replacements: redirects the slots of modules
// loaded since the hooks were enabled (the new module and whatever it
// brought with it). Nothing to do while no hook is enabled.
std::int32_t ApplyHooksToLoadedModules();
// The same for one module (its base address).
std::int32_t ApplyHooksToModule(void* module);

}  // namespace disklib::hook::kit
