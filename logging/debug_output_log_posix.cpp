// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/debug_output_log.h"

namespace win {
// Only the Windows build has a sender; the pointer to it stays null here.
class debug_output_sender_t {};
}  // namespace win

namespace logging::receiver {

COutputDebugStringLog::COutputDebugStringLog() = default;
COutputDebugStringLog::~COutputDebugStringLog() = default;

void COutputDebugStringLog::write(const std::string& text) {}

}  // namespace logging::receiver
