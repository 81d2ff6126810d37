// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/io/filetime.h"
#include "vsphere/vim/vi_connection_spec.h"

namespace synch {
class thread_t;
class term_flag_t;
}  // namespace synch

namespace kolvavi {

class IViConnection;

// The process's SOAP connections by connection id, opened on first use.
class IViConnectionsPool {
 public:
  virtual void AllocateConnection(const std::shared_ptr<vi_connection_spec_t>& spec) = 0;
  virtual boost::shared_ptr<IViConnection> GetConnection(const std::string& id) = 0;
  virtual std::shared_ptr<vi_connection_spec_t> GetConnectionSpec(const std::string& id) = 0;
  virtual std::shared_ptr<vi_connection_spec_t> FindConnectionSpec(const std::string& id) = 0;

 protected:
  ~IViConnectionsPool() = default;
};

// A connection not used for this long is released by the next clean-up cycle.
inline constexpr std::uint64_t kViConnectionIdleMs = 420000;
inline constexpr std::int32_t kViPoolCleanupPeriodMs = 120000;

class connection_holder_t {
 public:
  explicit connection_holder_t(std::shared_ptr<vi_connection_spec_t> specification) : spec(std::move(specification)) {}

  std::mutex lock;
  FILETIME lastUse{};
  boost::shared_ptr<IViConnection> connection;
  const std::shared_ptr<vi_connection_spec_t> spec;
};

class vi_connections_pool_t final : public IViConnectionsPool {
 public:
  using connect_call_t = std::function<boost::shared_ptr<IViConnection>(const vi_connection_spec_t&)>;
  using clock_call_t = std::function<FILETIME()>;

  vi_connections_pool_t();
  // Tests inject the connect, the clock and the cycle period.
  vi_connections_pool_t(connect_call_t connect, clock_call_t clock, std::int32_t periodMs);
  ~vi_connections_pool_t();
  vi_connections_pool_t(const vi_connections_pool_t&) = delete;
  vi_connections_pool_t& operator=(const vi_connections_pool_t&) = delete;

  void AllocateConnection(const std::shared_ptr<vi_connection_spec_t>& spec) override;
  boost::shared_ptr<IViConnection> GetConnection(const std::string& id) override;
  std::shared_ptr<vi_connection_spec_t> GetConnectionSpec(const std::string& id) override;
  std::shared_ptr<vi_connection_spec_t> FindConnectionSpec(const std::string& id) override;

  // One pass over the holders: releases every connection idle for the limit.
  void RunCleanupCycle();
  bool IsCleanupRunning();

 private:
  static void CleanupProcedure(void* argument);

  std::mutex m_lock;
  connect_call_t m_connect;
  clock_call_t m_clock;
  std::int32_t m_periodMs;
  std::shared_ptr<synch::term_flag_t> m_stop;
  std::map<std::string, std::shared_ptr<connection_holder_t>> m_entries;
  std::shared_ptr<synch::thread_t> m_thread;
};

std::shared_ptr<IViConnectionsPool> get_vi_connections_pool();

}  // namespace kolvavi
