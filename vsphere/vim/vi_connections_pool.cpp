// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/vi_connections_pool.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/thread.h"
#include "core/util/format.h"
#include "core/util/singleton_manager.h"
#include "core/synch/term.h"
#include "logging/channel.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/vim/connection.h"

namespace kolvavi {

namespace {

// A thumbprint pins the host's certificate: the connection then accepts that certificate alone.
boost::shared_ptr<IViConnection> connect_with_spec(const vi_connection_spec_t& spec) {
  return create_vi_connection(spec.GetHost(), spec.GetPort(), spec.GetLogin(), spec.GetPassword(),
                              spec.GetThumbprint());
}

// Kept while now lies in [last use, last use + limit); a last use in the
// future (the clock was set back) counts as idle.
bool in_use(const FILETIME& lastUse, const FILETIME& now) {
  FILETIME end = lastUse;
  util::filetime_add_ms(end, kViConnectionIdleMs);
  return util::filetime_less_equal(lastUse, now) && util::filetime_less(now, end);
}

}  // namespace

vi_connections_pool_t::vi_connections_pool_t()
    : vi_connections_pool_t(&connect_with_spec, &util::filetime_now, kViPoolCleanupPeriodMs) {}

vi_connections_pool_t::vi_connections_pool_t(connect_call_t connect, clock_call_t clock, std::int32_t periodMs)
    : m_connect(std::move(connect)),
      m_clock(std::move(clock)),
      m_periodMs(periodMs),
      m_stop(std::make_shared<synch::term_flag_t>()) {
  m_thread = std::make_shared<synch::thread_t>(&CleanupProcedure, this, "Clean up procedure");
}

vi_connections_pool_t::~vi_connections_pool_t() {
  try {
    if (m_thread && m_thread->is_running()) {
      m_stop->Set();
      m_thread->join(-1);
    }
  } catch (const std::exception& e) {
    logging::channels::vim().error_exc("Failed to destroy connections pool.", e);
  }
}

void vi_connections_pool_t::AllocateConnection(const std::shared_ptr<vi_connection_spec_t>& spec) {
  const logging::channel_t& log = logging::channels::vim();
  const std::string login = log.mask_sensitive(spec ? spec->GetLogin() : std::string());
  try {
    if (!spec) throw exc::runtime_exc_t("The VI connection specification is empty.");
    std::unique_ptr<logging::trace_t> scope;
    if (!log.get_log_flag()) {
      scope = std::make_unique<logging::trace_t>(
          log, util::str_format("Allocating SOAP VI connection. Connection ID: [%1]. Target host: [%2]. Login: [%3].",
                                spec->GetConnectionId(), spec->GetHost(), login));
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[spec->GetConnectionId()] = std::make_shared<connection_holder_t>(spec);
    if (scope) {
      scope->finish_with_message(util::str_format("SOAP VI connection was successfully allocated. Connection ID: [%1].",
                                                  spec->GetConnectionId()));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot allocate SOAP VI connection. Connection ID: [%1]. Target host: [%2]. Login: [%3].",
                          spec ? spec->GetConnectionId() : std::string(), spec ? spec->GetHost() : std::string(), login,
                          e);
  }
}

boost::shared_ptr<IViConnection> vi_connections_pool_t::GetConnection(const std::string& id) {
  const logging::channel_t& log = logging::channels::vim();
  try {
    logging::trace_fail_t scope(log, util::str_format("Getting SOAP VI connection. Connection ID: [%1].", id));
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_entries.find(id);
    if (found == m_entries.end()) throw exc::runtime_exc_t("Connection object is not initialized.");
    connection_holder_t& holder = *found->second;
    boost::shared_ptr<IViConnection> connection;
    {
      std::lock_guard<std::mutex> holderGuard(holder.lock);
      if (!holder.connection) {
        logging::trace_t init(log, "Initializing VI SOAP connection...");
        holder.spec->Dump(log);
        holder.connection = m_connect(*holder.spec);
        init.finish_with_message("VI SOAP connection initialized.");
      }
      holder.lastUse = m_clock();
      connection = holder.connection;
    }
    scope.finish_ok();
    return connection;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("SOAP connection is not available. Connection ID: [%1].", id, e);
  }
}

std::shared_ptr<vi_connection_spec_t> vi_connections_pool_t::FindConnectionSpec(const std::string& id) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_entries.find(id);
  if (found == m_entries.end()) return {};
  std::lock_guard<std::mutex> holderGuard(found->second->lock);
  return found->second->spec;
}

std::shared_ptr<vi_connection_spec_t> vi_connections_pool_t::GetConnectionSpec(const std::string& id) {
  auto spec = FindConnectionSpec(id);
  if (!spec) {
    throw exc::runtime_exc_t(
        util::str_format("There is no specification for the specified VI connection. Connection name: [%1].", id));
  }
  return spec;
}

void vi_connections_pool_t::RunCleanupCycle() {
  std::lock_guard<std::mutex> guard(m_lock);
  const FILETIME now = m_clock();
  for (auto& [id, holder] : m_entries) {
    std::lock_guard<std::mutex> holderGuard(holder->lock);
    if (!holder->connection || in_use(holder->lastUse, now)) continue;
    logging::channels::vim().info(util::str_format(
        "VI SOAP connection was not used for [%1] minutes and now will be cleaned up. Connection target: [%2]. "
        "Login: [%3].",
        "7", holder->spec->GetHost(), logging::channels::vim().mask_sensitive(holder->spec->GetLogin())));
    holder->connection.reset();
  }
}

bool vi_connections_pool_t::IsCleanupRunning() { return m_thread && m_thread->is_running(); }

void vi_connections_pool_t::CleanupProcedure(void* argument) {
  auto* pool = static_cast<vi_connections_pool_t*>(argument);
  const logging::channel_t& log = logging::channels::vim();
  log.trace("Entering to the VI connections pool cleanup thread.");
  try {
    while (!pool->m_stop->Wait(pool->m_periodMs)) pool->RunCleanupCycle();
    log.trace("Cleanup thread for the VI connections pool has finished.");
  } catch (const std::exception& e) {
    log.error_exc("Cleanup cycle of the VI connections pool has failed.", e);
  }
}

std::shared_ptr<IViConnectionsPool> get_vi_connections_pool() {
  return util::CSingletonManager::GetSingleton<vi_connections_pool_t>();
}

}  // namespace kolvavi
