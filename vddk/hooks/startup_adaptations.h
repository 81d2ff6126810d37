// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct _EXCEPTION_POINTERS;

// Windows build: what the program changes in the virtual disk library's
// modules when they are loaded into its process, and the helpers the
// LoadLibrary, message-wait and message-box replacements share. Modules are
// passed as their handles (base addresses).
namespace disklib::hook {

// The first time each module is loaded through the replacements; each
// rewrites bytes of particular builds (correction_tables.h) and throws on a
// failure, which the replacement logs.
void OnVixDiskLibLoaded(void* module);
void OnDiskLibPluginLoaded(void* module);
void OnVixDiskLibVimLoaded(void* module);

// The DNS initialisation of the loaded "libcurl.dll", by the option
// "VddkLibCurlDnsInitMethod" (1 network parameters, 2 registry, else the
// library's own). Logs on the main channel; a patch failure is thrown.
void InitLibCurlDns();

// Writes `bytes` at module + offset unless they are there already, lifting
// the page protection around the write. A failure gains "Failed to update
// module at offset '0x<16 hex digits>'.".
void PatchModule(void* module, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

// The file name for a failure line, as UTF-8: "<null>" / "[null]" for no
// name, "<A2UTF8 failed>" / "<W2UTF8 failed>" when it cannot be converted.
std::string ToLogUtf8(const char* name);
std::string ToLogUtf8(const wchar_t* name);

// A character string as the runtime library the virtual disk library was
// built with lays it out: the characters inline while the capacity is below
// 16, else a pointer to them in the first 8 bytes of `text`.
struct SVcp90x64StringLayout {
  std::uint8_t unused[8];
  char text[16];
  std::uint64_t length;
  std::uint64_t capacity;
};
static_assert(sizeof(SVcp90x64StringLayout) == 40);

// The VM-search break point of one diskLibPlugin.dll build: planted at the
// entry of the function that looks a virtual machine up by a search text,
// it lets this handler (first in the vectored chain) hand the function the
// armed replacement instead, when the searched text is the armed one.
// Every other exception is passed on.
long VmSearchBreakpointHandler(_EXCEPTION_POINTERS* pointers);

// Where the handler learns the armed search: called with the searched
// characters, it answers the replacement string (a SVcp90x64StringLayout
// that stays alive) when the search is armed and its text is exactly these
// characters, else null. By default the VM search patch of
// process_services.h, under its lock; tests put a source of their own in.
// Null puts the default back; returns the previous one.
using vm_search_source_t = const void* (*)(const char* text, std::size_t length);
vm_search_source_t SetVmSearchSource(vm_search_source_t source);
// The planted break point's address; null until a build of the VM search is loaded.
void* GetVmSearchBreakpoint();

// The page-protection call PatchModule makes; tests put a failing or
// counting one in. Returns the one it replaces.
using virtual_protect_fn_t = int (*)(void* address, std::size_t size, unsigned long protection,
                                     unsigned long* previous);
virtual_protect_fn_t SetVirtualProtectForTest(virtual_protect_fn_t protect);

}  // namespace disklib::hook
