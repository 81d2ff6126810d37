// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"
#include "vddk/api/impl/hooked_vddk_api.h"

namespace disklib::vddk::api::impl {

std::shared_ptr<IHookedProcess> CreateSystemHookedProcess() {
  throw exc::runtime_exc_t("The Linux build does not adapt its process to the VDDK library.");
}

CHookedVddkApi::creator_t AdaptCreatorToProcess(CHookedVddkApi::creator_t binding, const std::wstring&) {
  return binding;
}

}  // namespace disklib::vddk::api::impl
