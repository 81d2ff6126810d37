// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/win_sys_exc.h"
#include "core/synch/thread_slot.h"
#include "core/win/windows_api.h"

namespace synch {
namespace {

void WINAPI DeleteSlot(void* slot) { delete static_cast<SSmartPointerContainer*>(slot); }

// Never freed: threads may end while the statics are torn down.
DWORD SlotIndex() {
  static const DWORD index = [] {
    const DWORD allocated = FlsAlloc(&DeleteSlot);
    if (allocated == FLS_OUT_OF_INDEXES)
      throw exc::win_sys_exc_t("Failed to allocate the thread context slot", static_cast<std::int32_t>(GetLastError()));
    return allocated;
  }();
  return index;
}

}  // namespace

SSmartPointerContainer& current_thread_slot() {
  const DWORD index = SlotIndex();
  auto* slot = static_cast<SSmartPointerContainer*>(FlsGetValue(index));
  if (slot == nullptr) {
    auto fresh = std::make_unique<SSmartPointerContainer>();
    if (!FlsSetValue(index, fresh.get()))
      throw exc::win_sys_exc_t("Failed to set the thread context slot", static_cast<std::int32_t>(GetLastError()));
    slot = fresh.release();
  }
  return *slot;
}

}  // namespace synch
