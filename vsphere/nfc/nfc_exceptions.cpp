// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_exceptions.h"

#include <vector>

#include "net/net_exceptions.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc {
namespace exc {

nfc_exc_t::nfc_exc_t(const std::string& text) : ::exc::exc_base_t(text) {}

nfc_exc_t::nfc_exc_t(const std::string& format, const std::string& arg) { add_msg(format, arg); }

nfc_exc_t::nfc_exc_t(const nfc_msg_t& reply, const std::shared_ptr<nfc_channel_rw_t>& channel) {
  if (reply.type() == NFC_ERROR) {
    add_msg(describe_error_reply(reply, channel));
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

std::string describe_error_reply(const nfc_msg_t& reply, const std::shared_ptr<nfc_channel_rw_t>& channel) {
  const std::uint32_t errorClass = reply.get_u32(4);
  const auto code = static_cast<std::int32_t>(reply.get_u32(8));
  std::string description =
      util::str_format(errorClass == 1 ? "DiskLib error: [%1]." : "NFC error: [%1].", std::to_string(code));
  const std::uint32_t length = reply.get_u32(12);
  if (length == 0xFFFFFFFFu || length > nfc_max_error_text || !channel) {
    // No text, or one too long to take: the class and code stand alone.
    return description;
  }
  try {
    std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
    channel->read(text.data(), length);
    description += std::string(text.data());
  } catch (const std::exception&) {
    // The description goes without the text.
  }
  return description;
}

void raise_error_reply(const std::string& path, const nfc_msg_t& reply,
                       const std::shared_ptr<nfc_channel_rw_t>& channel) {
  const std::uint32_t errorClass = reply.get_u32(4);
  const std::uint32_t code = reply.get_u32(8);
  auto raise = [&](auto e) {
    e.add_trace_msg(describe_error_reply(reply, channel));
    throw e;
  };
  if (errorClass == 1 && code == 4) raise(nfc_file_locked_exc_t(path));
  if (errorClass == 0 && code == 25) raise(nfc_nodisk_exc_t(path));
  if (errorClass == 0 && code == 15) raise(nfc_file_isnot_disk_exc_t(path));
  throw nfc_exc_t(reply, channel);
}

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
