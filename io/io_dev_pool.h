// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/io/io_dev.h"
#include "core/util/guid.h"

namespace io {

// Roles of pooled connections.
enum : std::int32_t {
  kConnectionTransport = 0,
  kConnectionTrafficControl = 1,
};

// "transport", "traffic control", or "unknown".
std::string ConnectionRoleToString(std::int32_t role);

// Open network connections known by GUID, each with a role. Every operation
// holds the pool's recursive mutex from start to end, so the transfer
// threads can share one pool; the devices themselves are not synchronised.
class io_dev_pool_t {
 public:
  // `context` is only kept and handed to derived pools.
  explicit io_dev_pool_t(std::shared_ptr<void> context);
  io_dev_pool_t(const io_dev_pool_t&) = delete;
  io_dev_pool_t& operator=(const io_dev_pool_t&) = delete;

  std::shared_ptr<void> GetContext() const;
  // Replaces the role and device of an id already present.
  void Add(const util::guid_t& id, std::shared_ptr<io_dev_t> connection, std::int32_t role);
  std::int64_t CountByState(std::int32_t role) const;
  // Append in id order.
  void GetIdsByState(std::vector<util::guid_t>& ids, std::int32_t role) const;
  void GetConnectionsByState(std::vector<std::shared_ptr<io_dev_t>>& connections, std::int32_t role) const;
  // The traffic-control connection with the smallest id, or empty.
  std::shared_ptr<io_dev_t> GetControlConnection() const;
  void RemoveControlConnection();
  bool ContainsAll(const std::set<util::guid_t>& ids) const;
  // A new pool with this pool's context and the entries of the ids; an id
  // this pool lacks throws and nothing is returned.
  std::shared_ptr<io_dev_pool_t> CreateSubset(const std::set<util::guid_t>& ids) const;
  void Clear();

 private:
  struct entry_t {
    std::int32_t role;
    std::shared_ptr<io_dev_t> connection;
  };
  using entries_t = std::map<util::guid_t, entry_t>;

  entries_t::const_iterator FindControl() const;

  const std::shared_ptr<void> m_context;
  mutable std::recursive_mutex m_mutex;
  entries_t m_entries;
};

}  // namespace io
