// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "ddboost/ddboost_dll.h"
#include "ddboost/ddboost_library.h"
#include "logging/channels.h"

// What every call site of the client shares: its channel, the process's
// library, and statuses as error numbers.
namespace ddboost::call {

inline const logging::channel_t& Log() { return logging::channels::ddboost(); }

inline std::uint32_t ToError(ddp_status_t status) { return static_cast<std::uint32_t>(status); }

// The API handle of the process's library, not the one a connection holds.
inline std::shared_ptr<CDDBoostDllApi> ContextApi() { return CDDBoostLibrary::Instance()->GetDllApi(); }

}  // namespace ddboost::call
