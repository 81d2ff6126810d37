// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/thread_registration.h"

#include "core/util/format.h"
#include "logging/channels.h"

namespace monitoring {

thread_state_scope_t::thread_state_scope_t(const std::string& role, std::uint64_t parentThreadId)
    : m_state(std::make_shared<CThreadState>(role)), m_collection(CThreadStatesCollection::Instance()) {
  if (m_collection->GetLogThreadEvents()) {
    logging::channels::general().trace(util::str_format("Thread started. Thread id: %1, parent id: %2, role: %3",
                                                        m_state->GetThreadId(), parentThreadId, role));
  }
  m_collection->RegisterThread(m_state);
}

// noexcept: a failure while unregistering ends the process rather than
// leaving a finished thread in the registry.
thread_state_scope_t::~thread_state_scope_t() {
  m_collection->UnregisterThread(m_state);
  if (m_collection->GetLogThreadEvents())
    logging::channels::general().trace(util::str_format("Thread finished. Role: '%1'.", m_state->GetRole()));
}

}  // namespace monitoring
