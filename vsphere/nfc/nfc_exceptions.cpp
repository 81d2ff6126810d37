// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_exceptions.h"

#include "net/net_exceptions.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc {
namespace exc {

nfc_exc_t::nfc_exc_t(const std::string& text) : ::exc::exc_base_t(text) {}

nfc_exc_t::nfc_exc_t(const std::string& format, const std::string& arg) { add_msg(format, arg); }

nfc_exc_t::nfc_exc_t(const nfc_msg_t& reply, const std::string& description) {
  if (reply.type() == NFC_ERROR) {
    add_msg(description);
  } else {
    add_msg("Invalid NFC message specified: [%1]. Cannot retrieve description of the NFC error.",
            std::to_string(reply.type()));
  }
}

std::shared_ptr<::exc::exc_base_t> nfc_exc_t::clone() const { return std::make_shared<nfc_exc_t>(*this); }
void nfc_exc_t::rethrow() const { throw *this; }
std::shared_ptr<nfc_exc_t> nfc_exc_t::clone_typed() const { return std::make_shared<nfc_exc_t>(*this); }

nfc_busy_exc_t::nfc_busy_exc_t(const std::string& server)
    : nfc_exc_t("NFC server [%1] is busy.", server), m_server(server) {}
std::shared_ptr<::exc::exc_base_t> nfc_busy_exc_t::clone() const { return std::make_shared<nfc_busy_exc_t>(*this); }
void nfc_busy_exc_t::rethrow() const { throw *this; }
std::shared_ptr<nfc_exc_t> nfc_busy_exc_t::clone_typed() const { return std::make_shared<nfc_busy_exc_t>(*this); }

nfc_file_isnot_disk_exc_t::nfc_file_isnot_disk_exc_t(const std::string& path)
    : nfc_exc_t("The specified file is not a disk. File path: [%1].", path) {}
std::shared_ptr<::exc::exc_base_t> nfc_file_isnot_disk_exc_t::clone() const {
  return std::make_shared<nfc_file_isnot_disk_exc_t>(*this);
}
void nfc_file_isnot_disk_exc_t::rethrow() const { throw *this; }
std::shared_ptr<nfc_exc_t> nfc_file_isnot_disk_exc_t::clone_typed() const {
  return std::make_shared<nfc_file_isnot_disk_exc_t>(*this);
}

nfc_file_locked_exc_t::nfc_file_locked_exc_t(const std::string& path)
    : nfc_exc_t("File does not exist or locked. VMFS path: [%1].", path) {
  add_msg("Please, try to download specified file using connection to the ESX server where the VM registered.");
}
std::shared_ptr<::exc::exc_base_t> nfc_file_locked_exc_t::clone() const {
  return std::make_shared<nfc_file_locked_exc_t>(*this);
}
void nfc_file_locked_exc_t::rethrow() const { throw *this; }
std::shared_ptr<nfc_exc_t> nfc_file_locked_exc_t::clone_typed() const {
  return std::make_shared<nfc_file_locked_exc_t>(*this);
}

nfc_nodisk_exc_t::nfc_nodisk_exc_t(const std::string& path)
    : nfc_exc_t("File does not exist or locked. VMFS path: [%1].", path) {}
std::shared_ptr<::exc::exc_base_t> nfc_nodisk_exc_t::clone() const { return std::make_shared<nfc_nodisk_exc_t>(*this); }
void nfc_nodisk_exc_t::rethrow() const { throw *this; }
std::shared_ptr<nfc_exc_t> nfc_nodisk_exc_t::clone_typed() const { return std::make_shared<nfc_nodisk_exc_t>(*this); }

}  // namespace exc

namespace stgconn {

no_stgconn_exc_t::no_stgconn_exc_t()
    : ::exc::exc_base_t("There is no available NFC sessions for the specified storage.") {}
std::shared_ptr<::exc::exc_base_t> no_stgconn_exc_t::clone() const { return std::make_shared<no_stgconn_exc_t>(*this); }
void no_stgconn_exc_t::rethrow() const { throw *this; }
std::shared_ptr<no_stgconn_exc_t> no_stgconn_exc_t::clone_typed() const {
  return std::make_shared<no_stgconn_exc_t>(*this);
}

}  // namespace stgconn

bool check_nfc_result(const std::exception& e) {
  if (dynamic_cast<const net::tcp::tcp_exc_t*>(&e) != nullptr) return true;
  if (dynamic_cast<const net::ssl::openssl_exc_t*>(&e) != nullptr) return true;
  if (dynamic_cast<const exc::nfc_nodisk_exc_t*>(&e) != nullptr) return false;
  if (dynamic_cast<const exc::nfc_file_isnot_disk_exc_t*>(&e) != nullptr) return false;
  return dynamic_cast<const exc::nfc_exc_t*>(&e) != nullptr;
}

}  // namespace nfc
