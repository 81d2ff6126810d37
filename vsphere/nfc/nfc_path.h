// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>

namespace nfc {
namespace stgconn {

// Which vSphere connection, datastore and (optionally) preferred host an NFC
// path names. Texts compare without regard to case.
class stg_reference_t {
 public:
  stg_reference_t() = default;
  // From "conn:..,nfchost:..,stg:.." (any order, keys in any case).
  explicit stg_reference_t(const std::string& text);

  const std::string& get_conn() const { return m_conn; }
  const std::string& get_nfchost() const { return m_nfchost; }
  const std::string& get_stg() const { return m_stg; }
  bool has_nfchost() const { return !m_nfchost.empty(); }
  void clear_nfchost() { m_nfchost.clear(); }

  bool operator==(const stg_reference_t& other) const;
  bool operator<(const stg_reference_t& other) const;

 private:
  std::string m_conn;
  std::string m_nfchost;
  std::string m_stg;
};

// "stg:<stg>,nfchost:<nfchost>,conn:<conn>", for log lines and messages.
std::string describe_connection(const stg_reference_t& reference);

}  // namespace stgconn

// A storage reference and the path of a file inside the datastore.
class nfc_path_spec_t : public stgconn::stg_reference_t {
 public:
  nfc_path_spec_t() = default;
  nfc_path_spec_t(const stgconn::stg_reference_t& reference, const std::string& path)
      : stgconn::stg_reference_t(reference), m_path(path) {}
  // From "nfc://<reference>@<path>".
  explicit nfc_path_spec_t(const std::string& nfcPath);

  void reset() { *this = nfc_path_spec_t(); }
  const std::string& get_path() const { return m_path; }
  void set_path(const std::string& path) { m_path = path; }
  const stgconn::stg_reference_t& get_reference() const { return *this; }

 private:
  std::string m_path;
};

bool is_nfc_path(const std::string& text);
std::string make_nfc_path(const nfc_path_spec_t& pathSpec);
// (folder, name), split at the last '/' or '\'.
std::pair<std::string, std::string> split_file_path(const std::string& path);
std::string join_file_path(const std::string& folder, const std::string& name);

}  // namespace nfc

namespace fslib {
namespace nfcfs {

// The text after the "nfc://" prefix.
std::string parse_nfcfs_path(const std::string& path);

}  // namespace nfcfs
}  // namespace fslib
