// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/io_dev_pool.h"

#include "core/exc/exceptions.h"

namespace io {

// Keeps a set of connections under their ids and answers questions about them by role. Callers
// fill the pool with Add, then query it by role or id, or split off a smaller pool with
// CreateSubset. Lookups hand out shared pointers, so a connection stays alive for its holder after
// the pool has let go of it.
std::string ConnectionRoleToString(std::int32_t role) {
  switch (role) {
    case kConnectionTransport:
      return "transport";
    case kConnectionTrafficControl:
      return "traffic control";
    default:
      return "unknown";
  }
}

io_dev_pool_t::io_dev_pool_t(std::shared_ptr<void> context) : m_context(std::move(context)) {}

std::shared_ptr<void> io_dev_pool_t::GetContext() const { return m_context; }

void io_dev_pool_t::Add(const util::guid_t& id, std::shared_ptr<io_dev_t> connection, std::int32_t role) {
  std::lock_guard lock(m_mutex);
  m_entries[id] = entry_t{role, std::move(connection)};
}

std::int64_t io_dev_pool_t::CountByState(std::int32_t role) const {
  std::lock_guard lock(m_mutex);
  std::int64_t count = 0;
  for (const auto& [id, entry] : m_entries) count += entry.role == role ? 1 : 0;
  return count;
}

void io_dev_pool_t::GetIdsByState(std::vector<util::guid_t>& ids, std::int32_t role) const {
  std::lock_guard lock(m_mutex);
  // Results are added after whatever the vector already holds; it is not cleared first.
  for (const auto& [id, entry] : m_entries) {
    if (entry.role == role) ids.push_back(id);
  }
}

void io_dev_pool_t::GetConnectionsByState(std::vector<std::shared_ptr<io_dev_t>>& connections,
                                          std::int32_t role) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [id, entry] : m_entries) {
    if (entry.role == role) connections.push_back(entry.connection);
  }
}

// Takes no lock itself: the caller must hold the mutex for as long as it uses the iterator. The
// map is ordered by id, so the first match has the smallest one.
io_dev_pool_t::entries_t::const_iterator io_dev_pool_t::FindControl() const {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->second.role == kConnectionTrafficControl) return it;
  }
  return m_entries.end();
}

std::shared_ptr<io_dev_t> io_dev_pool_t::GetControlConnection() const {
  std::lock_guard lock(m_mutex);
  const auto found = FindControl();
  return found == m_entries.end() ? nullptr : found->second.connection;
}

void io_dev_pool_t::RemoveControlConnection() {
  std::lock_guard lock(m_mutex);
  const auto found = FindControl();
  // Removes one entry at most. With two control connections, the one with the next id becomes the
  // control connection.
  if (found != m_entries.end()) m_entries.erase(found);
}

bool io_dev_pool_t::ContainsAll(const std::set<util::guid_t>& ids) const {
  std::lock_guard lock(m_mutex);
  // An empty set of ids gives true.
  for (const auto& id : ids) {
    if (m_entries.count(id) == 0) return false;
  }
  return true;
}

std::shared_ptr<io_dev_pool_t> io_dev_pool_t::CreateSubset(const std::set<util::guid_t>& ids) const {
  std::lock_guard lock(m_mutex);
  auto subset = std::make_shared<io_dev_pool_t>(m_context);
  for (const auto& id : ids) {
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
      throw exc::runtime_exc_t("TCP connections pool does not contain connection with ID '%1'.", id);
    // The subset shares the devices with this pool and does not copy them. Add locks the new
    // pool's own mutex, not the one held here.
    subset->Add(id, found->second.connection, found->second.role);
  }
  return subset;
}

void io_dev_pool_t::Clear() {
  std::lock_guard lock(m_mutex);
  // Drops the pool's references; the context stays, and devices also held by a subset live on.
  m_entries.clear();
}

}  // namespace io
