// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// One replaced function of a system library (Windows build), through the
// hooking kit of vddk/hooks/hook_kit.h. Created disabled: the kit's
// EnableAllHooks puts it in place.
namespace disklib::hook {

class APIHook {
 public:
  // Takes the module from those loaded, else loads it and owns that handle;
  // the failures ("Failed to load library.", "Failed to retrieve the address
  // of the function.", exc::CMinHookExc "Failed to create the hook.") gain
  // "Failed to initialize the hook. Module: '%1', function: '%2'.". A module
  // loaded here is freed again when the constructor fails.
  APIHook(const char* moduleName, const char* functionName, void* detour);
  // Removes the hook and frees the module it loaded. Never throws.
  ~APIHook();
  APIHook(const APIHook&) = delete;
  APIHook& operator=(const APIHook&) = delete;

  // The real function: what the replacement calls.
  void* GetTrampoline() const { return m_trampoline; }
  void* GetTarget() const { return m_target; }
  // The module this hook loaded itself; null when it was loaded already.
  void* GetLoadedModule() const { return m_module; }

 private:
  void* m_trampoline = nullptr;
  void* m_target = nullptr;
  void* m_module = nullptr;
};

}  // namespace disklib::hook
