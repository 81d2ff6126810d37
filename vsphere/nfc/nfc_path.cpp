// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_path.h"

#include <tuple>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/util/str_helpers.h"
#include "fs/path_factory.h"

namespace nfc {
namespace stgconn {

stg_reference_t::stg_reference_t(const std::string& text) {
  try {
    std::vector<std::string> tokens;
    if (!text.empty()) {
      util::str_split(text, ",", tokens);
    }
    for (const auto& token : tokens) {
      const auto colon = token.find(':');
      if (colon == std::string::npos) {
        throw ::exc::runtime_exc_t("Invalid token: [%1].", token);
      }
      const std::string key = token.substr(0, colon);
      const std::string value = token.substr(colon + 1);
      if (util::str_is_equal_no_case(key, "conn")) {
        m_conn = value;
      } else if (util::str_is_equal_no_case(key, "nfchost")) {
        m_nfchost = value;
      } else if (util::str_is_equal_no_case(key, "stg")) {
        m_stg = value;
      } else {
        throw ::exc::runtime_exc_t("Invalid token: [%1].", token);
      }
    }
    if (m_conn.empty() || m_stg.empty()) {
      throw ::exc::runtime_exc_t("Storage reference ID is not specified.");
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to parse storage path: [%1].", text, e);
  }
}

namespace {

int compare_reference(const stg_reference_t& a, const stg_reference_t& b) {
  if (const int c = util::str_compare_no_case(a.get_conn(), b.get_conn())) return c;
  if (const int c = util::str_compare_no_case(a.get_stg(), b.get_stg())) return c;
  return util::str_compare_no_case(a.get_nfchost(), b.get_nfchost());
}

}  // namespace

bool stg_reference_t::operator==(const stg_reference_t& other) const { return compare_reference(*this, other) == 0; }

bool stg_reference_t::operator<(const stg_reference_t& other) const { return compare_reference(*this, other) < 0; }

std::string describe_connection(const stg_reference_t& reference) {
  return "stg:" + reference.get_stg() + ",nfchost:" + reference.get_nfchost() + ",conn:" + reference.get_conn();
}

}  // namespace stgconn

nfc_path_spec_t::nfc_path_spec_t(const std::string& nfcPath) {
  try {
    const std::string rest = fslib::nfcfs::parse_nfcfs_path(nfcPath);
    const auto at = rest.find('@');
    if (at == std::string::npos) {
      throw ::exc::runtime_exc_t("Storage path is not specified.");
    }
    static_cast<stgconn::stg_reference_t&>(*this) = stgconn::stg_reference_t(rest.substr(0, at));
    if (at + 1 == rest.size()) {
      throw ::exc::runtime_exc_t("Invalid NFCFS path.");
    }
    m_path = rest.substr(at + 1);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Invalid NFC path: [%1].", nfcPath, e);
  }
}

bool is_nfc_path(const std::string& text) { return fslib::IsFsBackendPath(text, fslib::fs_backend_t::nfc); }

std::string make_nfc_path(const nfc_path_spec_t& pathSpec) {
  return "nfc://" + stgconn::describe_connection(pathSpec) + "@" + pathSpec.get_path();
}

std::pair<std::string, std::string> split_file_path(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  if (pos == std::string::npos) {
    return {std::string(), path};
  }
  return {path.substr(0, pos), path.substr(pos + 1)};
}

std::string join_file_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + "/" + name;
}

}  // namespace nfc

namespace fslib {
namespace nfcfs {

std::string parse_nfcfs_path(const std::string& path) {
  if (path.size() < 7 || !nfc::is_nfc_path(path)) {
    throw ::exc::runtime_exc_t("Invalid NFCFS path.");
  }
  return path.substr(6);
}

}  // namespace nfcfs
}  // namespace fslib
