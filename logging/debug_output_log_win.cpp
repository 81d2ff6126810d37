// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/debug_output_log.h"

#include "core/win/debug_output_sender.h"

namespace logging::receiver {

// Gives each log its own sender and passes every record to it unchanged.
COutputDebugStringLog::COutputDebugStringLog() : m_sender(std::make_unique<win::debug_output_sender_t>()) {}
// Defined here because unique_ptr needs the complete sender type to delete it, and the header only
// declares it.
COutputDebugStringLog::~COutputDebugStringLog() = default;

void COutputDebugStringLog::write(const std::string& text) { m_sender->Send(text); }

}  // namespace logging::receiver
