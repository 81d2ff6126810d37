// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/nfs_event.h"

namespace nfs {

// Forwards each change of the event to an attached trigger, setting the event first, so that a
// thread woken by the trigger already finds it set.
void CNfsEvent::set() {
  m_event.set();
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_triggers) m_triggers->Set(m_id);
}

void CNfsEvent::reset() {
  m_event.reset();
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_triggers) m_triggers->Clear(m_id);
}

void CNfsEvent::Detach() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_triggers) m_triggers->Clear(m_id);
  m_triggers.reset();
}

}  // namespace nfs
