// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <vector>

// The in-memory corrections of particular builds of the virtual disk
// library's modules, each build known by the CheckSum field of its PE
// optional header. The tables are built once at start and never change.
namespace disklib::hook {

struct module_patch_t {
  std::uint64_t offset = 0;  // from the module's base address
  std::vector<std::uint8_t> bytes;
};

// Checksum to patches; the patches of one checksum keep the table's order.
using patch_table_t = std::multimap<std::uint32_t, module_patch_t>;

// vixDiskLib.dll, when "VddkAioPatchEnabled" is set; every patch of the build.
const patch_table_t& AsyncIoPatches();
// diskLibPlugin.dll, always ("Failed to update hot-add for SATA."); the first.
const patch_table_t& SataHotAddPatches();
// diskLibPlugin.dll, when "VddkNonUniqueUuidPatch" is set; the first.
const patch_table_t& NonUniqueUuidPatches();
// vixDiskLib.dll, when "VddkAsyncNfcBlocked" is set; every patch of the build.
const patch_table_t& AsyncNfcBlockedPatches();
// vixDiskLibVim.dll, when "WorkaroundPollDefaultCallbackWorkCrash" is set
// ("Failed to update PollDefaultCallback."); the first.
const patch_table_t& PollDefaultCallbackPatches();
// On a workstation ("Failed to update workstation check for hot-add."); the first.
const patch_table_t& WorkstationHotAddPatches();

// The patches to apply to a module of that checksum, in the table's order:
// every one of them, or only the first. None for a build the table does not
// know.
std::vector<module_patch_t> SelectPatches(const patch_table_t& table, std::uint32_t checksum, bool all);
// A patch is written only where the module's bytes differ from it.
bool PatchNeeded(const std::uint8_t* current, const module_patch_t& patch);

}  // namespace disklib::hook
