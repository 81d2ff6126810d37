// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/vi_connection_spec.h"

#include "core/util/format.h"
#include "logging/channel.h"

namespace kolvavi {

vi_connection_spec_t::vi_connection_spec_t(std::string connectionId, std::string host, std::int32_t port,
                                           std::string login, std::string password, std::string thumbprint)
    : m_connectionId(std::move(connectionId)),
      m_host(std::move(host)),
      m_login(std::move(login)),
      m_password(std::move(password)),
      m_thumbprint(std::move(thumbprint)),
      m_port(port) {}

void vi_connection_spec_t::Dump(const logging::channel_t& channel) const {
  channel.info("Specification of VI connection");
  channel.info("{");
  {
    logging::indent_scope_t indent(channel);
    channel.info(util::str_format("Connection ID: [%1].", m_connectionId));
    channel.info(util::str_format("Host: [%1].", m_host));
    channel.info(util::str_format("Port: [%1].", util::to_str(m_port)));
    if (!channel.get_log_flag()) channel.info(util::str_format("Login: [%1].", m_login));
  }
  channel.info("}");
}

}  // namespace kolvavi
