// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/stgconn/nfc_cash.h"

#include "vsphere/nfc/stgconn/stg_connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace nfc {

nfc_cash_t& nfc_cash_t::instance() {
  static nfc_cash_t cache;
  return cache;
}

void nfc_cash_t::set_display_name(const stgconn::stg_reference_t& reference, const std::string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_names[reference] = name;
}

bool nfc_cash_t::find_display_name(const stgconn::stg_reference_t& reference, std::string& name) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_names.find(reference);
  if (found == m_names.end()) return false;
  name = found->second;
  return true;
}

std::string nfc_cash_t::get_display_name(const stgconn::stg_reference_t& reference) const {
  std::string name;
  return find_display_name(reference, name) ? name : reference.get_stg();
}

void nfc_cash_t::put_connection(const std::shared_ptr<stgconn::stg_connection_t>& connection) {
  if (!connection) return;
  auto record = std::make_shared<cached_stgconn_rec_t>();
  record->fullKey = connection->get_reference();
  record->keyWithoutHost = record->fullKey;
  record->keyWithoutHost.clear_nfchost();
  record->connection = connection;
  std::lock_guard<std::mutex> guard(m_lock);
  m_idle.push_back(std::move(record));
}

std::shared_ptr<stgconn::stg_connection_t> nfc_cash_t::take_connection(const stgconn::stg_reference_t& reference) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
    const auto& record = **it;
    const bool match = reference.has_nfchost() ? record.fullKey == reference : record.keyWithoutHost == reference;
    if (!match) continue;
    auto connection = record.connection;
    m_idle.erase(it);
    return connection;
  }
  return {};
}

std::string make_vmfs_path(const nfc_path_spec_t& pathSpec) {
  nfc_cash_t& cache = nfc_cash_t::instance();
  std::string name;
  if (!cache.find_display_name(pathSpec.get_reference(), name)) {
    auto connection = kolvavi::get_vi_connections_pool()->GetConnection(pathSpec.get_conn());
    name = kolvavi::create_datastore(connection, pathSpec.get_stg())->GetName();
    cache.set_display_name(pathSpec.get_reference(), name);
  }
  return "[" + name + "] " + pathSpec.get_path();
}

std::string make_native_path(const nfc_path_spec_t& pathSpec) {
  try {
    return make_vmfs_path(pathSpec);
  } catch (const std::exception&) {
    // Without vSphere the NFC path names the file well enough.
    return make_nfc_path(pathSpec);
  }
}

}  // namespace nfc
