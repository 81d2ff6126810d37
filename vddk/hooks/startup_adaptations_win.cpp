// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/startup_adaptations.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "vddk/hooks/correction_tables.h"
#include "vddk/hooks/module_checksum.h"
#include "vddk/hooks/process_services.h"

namespace disklib::hook {

namespace {

int RealVirtualProtect(void* address, std::size_t size, unsigned long protection, unsigned long* previous) {
  DWORD old = 0;
  const BOOL done = ::VirtualProtect(address, size, protection, &old);
  *previous = old;
  return done;
}

virtual_protect_fn_t g_virtual_protect = &RealVirtualProtect;

// The VM search patch the hooked interface arms around an open. The
// replacement stays alive while the patch holds it, that is until the next
// arming, long after the library's search returned.
const void* ArmedVmSearch(const char* text, std::size_t length) {
  std::lock_guard<std::recursive_mutex> lock(VmSearchMutex());
  const vm_search_patch_t patch = GetVmSearchPatch();
  if (!patch.active || !patch.replacement || patch.searchText.compare(0, std::string::npos, text, length) != 0) {
    return nullptr;
  }
  return patch.replacement.get();
}
std::atomic<vm_search_source_t> g_vm_search{&ArmedVmSearch};
// Set once, before the break point is written, and never cleared.
std::atomic<void*> g_vm_search_breakpoint{nullptr};

// A break point followed by two no-operations over the function's first
// instruction ("mov %rsp, %rax", 3 bytes), which the handler performs.
const std::vector<std::uint8_t> kVmSearchBreakpoint = {0xCC, 0x90, 0x90};
constexpr std::size_t kVmSearchDisplaced = 3;
constexpr std::uint64_t kMinSearchedLength = 16;  // the characters lie behind the pointer

std::string OffsetText(std::uint64_t offset) {
  char text[19];
  std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(offset));
  return text;
}

// Every patch of the build, or only its first.
enum class patch_way_t : bool { first = false, all = true };

void ApplyTable(void* module, const patch_table_t& table, patch_way_t way) {
  for (const module_patch_t& patch : SelectPatches(table, GetModuleCheckSum(module), way == patch_way_t::all)) {
    PatchModule(module, patch.offset, patch.bytes);
  }
}

}  // namespace

virtual_protect_fn_t SetVirtualProtectForTest(virtual_protect_fn_t protect) {
  const virtual_protect_fn_t previous = g_virtual_protect;
  g_virtual_protect = protect ? protect : &RealVirtualProtect;
  return previous;
}

void PatchModule(void* module, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  try {
    auto* address = static_cast<std::uint8_t*>(module) + offset;
    if (std::memcmp(address, bytes.data(), bytes.size()) == 0) return;
    unsigned long previous = 0;
    if (!g_virtual_protect(address, bytes.size(), PAGE_EXECUTE_READWRITE, &previous)) {
      throw exc::win_sys_exc_t("Unable to prepare virtual memory for update.", static_cast<std::int32_t>(::GetLastError()));
    }
    std::memcpy(address, bytes.data(), bytes.size());
    unsigned long ignored = 0;
    if (g_virtual_protect(address, bytes.size(), previous, &ignored) != TRUE) {
      throw exc::win_sys_exc_t("Unable to commit virtual memory for update.", static_cast<std::int32_t>(::GetLastError()));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to update module at offset '%1'.", OffsetText(offset), e);
  }
}

void OnVixDiskLibLoaded(void* module) {
  const auto& options = CAgentOptions::Instance();
  if (options.IsVddkAsyncNfcBlocked()) ApplyTable(module, AsyncNfcBlockedPatches(), patch_way_t::all);
  if (options.IsVddkAioPatchEnabled()) ApplyTable(module, AsyncIoPatches(), patch_way_t::all);
}

void OnDiskLibPluginLoaded(void* module) {
  const auto& options = CAgentOptions::Instance();
  try {
    ApplyTable(module, SataHotAddPatches(), patch_way_t::first);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to update hot-add for SATA.", e);
  }
  if (options.IsVddkVmSearchPatch() && GetModuleCheckSum(module) == kVmSearchBuildChecksum) {
    g_vm_search_breakpoint.store(static_cast<std::uint8_t*>(module) + kVmSearchFunctionOffset);
    if (!::AddVectoredExceptionHandler(1, &VmSearchBreakpointHandler)) {
      throw exc::runtime_exc_t("Cannot add vectored exception handler");
    }
    PatchModule(module, kVmSearchFunctionOffset, kVmSearchBreakpoint);
  }
  if (options.IsVddkNonUniqueUuidPatch()) ApplyTable(module, NonUniqueUuidPatches(), patch_way_t::first);
}

vm_search_source_t SetVmSearchSource(vm_search_source_t source) {
  return g_vm_search.exchange(source ? source : &ArmedVmSearch);
}

void* GetVmSearchBreakpoint() { return g_vm_search_breakpoint.load(); }

long VmSearchBreakpointHandler(_EXCEPTION_POINTERS* pointers) {
  void* const breakpoint = g_vm_search_breakpoint.load();
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!breakpoint || record->ExceptionCode != EXCEPTION_BREAKPOINT || record->ExceptionAddress != breakpoint) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  CONTEXT* context = pointers->ContextRecord;
  const auto* searched = reinterpret_cast<const SVcp90x64StringLayout*>(context->Rdx);
  if (searched && searched->length >= kMinSearchedLength) {
    const char* characters = nullptr;
    std::memcpy(&characters, searched->text, sizeof(characters));
    if (const void* replacement = g_vm_search.load()(characters, searched->length)) {
      context->Rdx = reinterpret_cast<DWORD64>(replacement);
    }
  }
  context->Rax = context->Rsp;
  // From the break point's own address: the system may report the
  // instruction pointer before or after the break-point byte.
  context->Rip = reinterpret_cast<DWORD64>(breakpoint) + kVmSearchDisplaced;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void OnVixDiskLibVimLoaded(void* module) {
  if (!CAgentOptions::Instance().IsWorkaroundPollDefaultCallbackWorkCrash()) return;
  try {
    ApplyTable(module, PollDefaultCallbackPatches(), patch_way_t::first);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to update PollDefaultCallback.", e);
  }
}

void InitLibCurlDns() {
  const auto& log = logging::channels::general();
  void* module = ::GetModuleHandleW(L"libcurl.dll");
  if (!module) {
    log.warning("libcurl.dll is not loaded");
    return;
  }
  const std::uint32_t checksum = GetModuleCheckSum(module);
  bool known = false;
  for (const std::uint32_t build : kLibCurlBuildChecksums) known = known || checksum == build;
  if (!known) return;
  switch (CAgentOptions::Instance().GetVddkLibCurlDnsInitMethod()) {
    case 1:
      PatchModule(module, kLibCurlNetworkParamsOffset, {0x90, 0xE9});
      log.info("Initializing DNS from network params");
      break;
    case 2:
      PatchModule(module, kLibCurlRegistryOffset, {0x31, 0xC0, 0x90, 0x90, 0x90});
      log.info("Initializing DNS from registry");
      break;
    default:
      log.info("Using default libCurl DNS initialization method");
      break;
  }
}

std::string ToLogUtf8(const char* name) {
  if (!name) return "<null>";
  try {
    return util::ansi_to_utf8(name);
  } catch (const std::exception&) {
    return "<A2UTF8 failed>";
  }
}

std::string ToLogUtf8(const wchar_t* name) {
  if (!name) return "[null]";
  try {
    return util::wstr_to_utf8(name);
  } catch (const std::exception&) {
    return "<W2UTF8 failed>";
  }
}

}  // namespace disklib::hook
