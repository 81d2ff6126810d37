// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/io_activity.h"

#include "core/win/windows_api.h"

namespace win {

io_activity_registry_t& io_activity_registry_t::Instance() {
  // Never destroyed: threads may still leave file calls during exit.
  static io_activity_registry_t* const registry = new io_activity_registry_t();
  return *registry;
}

void io_activity_registry_t::Enter() {
  const std::uint32_t thread = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_entries.find(thread);
  if (found == m_entries.end()) {
    m_entries.emplace(thread, entry_t{GetTickCount(), 1});
    return;
  }
  if (found->second.depth == 0 && m_finished > 0) --m_finished;
  found->second.tick = GetTickCount();
  ++found->second.depth;
}

void io_activity_registry_t::Leave() {
  const std::uint32_t thread = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_entries.find(thread);
  if (found == m_entries.end() || found->second.depth == 0) return;
  found->second.tick = GetTickCount();
  if (--found->second.depth != 0) return;
  if (++m_finished <= kPurgeThreshold) return;
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    it = it->second.depth == 0 ? m_entries.erase(it) : std::next(it);
  }
  m_finished = 0;
}

bool io_activity_registry_t::GetEntry(std::uint32_t threadId, entry_t& entry) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_entries.find(threadId);
  if (found == m_entries.end()) return false;
  entry = found->second;
  return true;
}

std::size_t io_activity_registry_t::GetEntryCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries.size();
}

std::uint32_t io_activity_registry_t::GetFinishedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_finished;
}

}  // namespace win
