// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vsphere/nfc/nfc_path.h"

namespace nfc {

namespace stgconn {
class stg_connection_t;
}

// The process's idle storage connections and the display names of
// storages. Every operation holds the one lock from start to end and calls
// nothing outside while it does; whether a cached connection still works is
// found out by the one who takes it.
class nfc_cash_t {
 public:
  struct cached_stgconn_rec_t {
    stgconn::stg_reference_t keyWithoutHost;
    stgconn::stg_reference_t fullKey;
    std::shared_ptr<stgconn::stg_connection_t> connection;
  };

  nfc_cash_t() = default;
  nfc_cash_t(const nfc_cash_t&) = delete;
  nfc_cash_t& operator=(const nfc_cash_t&) = delete;

  // The process's cache, made on first use and freed at exit.
  static nfc_cash_t& instance();

  void set_display_name(const stgconn::stg_reference_t& reference, const std::string& name);
  bool find_display_name(const stgconn::stg_reference_t& reference, std::string& name) const;
  // The stored name, or the reference's datastore MOID.
  std::string get_display_name(const stgconn::stg_reference_t& reference) const;

  // Adds the connection as the newest idle one.
  void put_connection(const std::shared_ptr<stgconn::stg_connection_t>& connection);
  // The oldest idle connection for the reference, removed from the cache, or
  // empty. A reference without a host takes a connection to any host.
  std::shared_ptr<stgconn::stg_connection_t> take_connection(const stgconn::stg_reference_t& reference);

 private:
  mutable std::mutex m_lock;
  std::map<stgconn::stg_reference_t, std::string> m_names;
  std::list<std::shared_ptr<cached_stgconn_rec_t>> m_idle;
};

// "[" + datastore name + "] " + path; the name is asked of vSphere once and
// kept. A failure to reach vSphere passes through.
std::string make_vmfs_path(const nfc_path_spec_t& pathSpec);
// The datastore path, or the NFC path when that cannot be made.
std::string make_native_path(const nfc_path_spec_t& pathSpec);

}  // namespace nfc
