// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/thread_context.h"

#include "core/synch/thread_slot.h"

namespace synch {

std::shared_ptr<CThreadContext> CThreadContext::GetCurrent() {
  SSmartPointerContainer& slot = current_thread_slot();
  if (!slot.context) slot.context = std::make_shared<CThreadContext>();
  return slot.context;
}

void CThreadContext::SetParent(const std::shared_ptr<CThreadContext>& parent) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_parent = parent;
}

std::shared_ptr<CThreadContext> CThreadContext::GetParent() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_parent;
}

bool CThreadContext::IsUnrestricted() const {
  if (m_unrestricted.load(std::memory_order_relaxed)) return true;
  if (!m_inherit.load(std::memory_order_relaxed)) return false;
  const std::shared_ptr<CThreadContext> parent = GetParent();
  return parent && parent->IsUnrestricted();
}

void CThreadContext::SetOwner(std::uint64_t threadId) {
  auto owner = std::make_shared<std::uint64_t>(threadId);
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_owner = std::move(owner);
}

void CThreadContext::ResetOwner() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_owner.reset();
}

std::shared_ptr<std::uint64_t> CThreadContext::GetOwner() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (m_owner) return m_owner;
  return m_parent ? m_parent->GetOwner() : std::shared_ptr<std::uint64_t>();
}

}  // namespace synch
