// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/spec/vm_logon_spec.h"

#include <cstdio>
#include <deque>

#include "core/exc/rethrow.h"
#include "core/util/crc.h"
#include "core/util/str_helpers.h"
#include "logging/channels.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace disklib::vddk {

bool MentionsSan(const std::string& text) { return text.find("san") != std::string::npos; }
bool MentionsHotAdd(const std::string& text) { return text.find("hotadd") != std::string::npos; }

}  // namespace disklib::vddk

namespace disklib::vddk::session::spec {

namespace {

constexpr char kSan[] = "san";

// Both styles but for the transports and the ports.
std::shared_ptr<vm_logon_spec_t> CreateSpec(const vddk_path_spec_t& path, std::vector<std::string> transports,
                                            bool read_only, bool san) {
  const std::shared_ptr<kolvavi::vi_connection_spec_t> connection =
      kolvavi::get_vi_connections_pool()->GetConnectionSpec(path.name);
  auto spec = std::make_shared<vm_logon_spec_t>();
  spec->snapshotRef = path.vmx_path.snapshotRef;
  spec->transports = std::move(transports);
  vm_connect_params_t& params = spec->params;
  if (!path.vmx_path.vmRef.empty()) params.vmxSpec = "moref=" + path.vmx_path.vmRef;
  params.biosUuid = path.vmx_path.GetBiosUuid();
  params.serverName = connection->GetHost();
  params.userName = connection->GetLogin();
  params.password = connection->GetPassword();
  params.thumbPrint = connection->GetThumbprint();
  if (san) {
    params.displayPort = static_cast<std::uint32_t>(connection->GetPort());
    params.port = params.displayPort;
  } else {
    params.displayPort = static_cast<std::uint32_t>(path.authdPort);
    params.port = static_cast<std::uint32_t>(path.vicPort);
  }
  spec->read_only = read_only;
  return spec;
}

}  // namespace

std::string vm_logon_spec_t::GetTransportsText() const { return JoinTransports(transports); }

std::string vm_logon_spec_t::ToString() const {
  return "VC/ESX: [" + params.serverName + "];" + "Port: " + std::to_string(params.displayPort) + ";" + "Login: [" +
         logging::channels::vdl().mask_sensitive(params.userName) + "];" + "VMX Spec: [" + params.vmxSpec + "];" +
         "Snapshot mor: [" + snapshotRef + "];" + "Transports: [" + GetTransportsText() + "];" + "Read Only: [" +
         (read_only ? "true" : "false") + "]";
}

std::string vm_logon_spec_t::GetConnectionCookie() const {
  std::string key = params.serverName + ":" + params.vmxSpec;
  const std::string transportsText = GetTransportsText();
  if (!transportsText.empty()) key += ":" + transportsText;
  char cookie[9];
  std::snprintf(cookie, sizeof(cookie), "%x", util::crc32_update(0, key.data(), key.size()));
  logging::channels::vdl().trace(util::str_format("Connection cookie: [%1], hex:[%2]", key, cookie));
  return cookie;
}

bool san_spec_style_t::IsApplicable(const std::string& word) const { return util::str_is_equal_no_case(word, kSan); }

std::shared_ptr<vm_logon_spec_t> san_spec_style_t::CreateConnectParams(const vddk_path_spec_t& path,
                                                                       const std::vector<std::string>& transports,
                                                                       bool read_only) const {
  return CreateSpec(path, transports.empty() ? std::vector<std::string>{kSan} : transports, read_only, true);
}

bool default_spec_style_t::IsApplicable(const std::string& word) const {
  return !util::str_is_equal_no_case(word, kSan);
}

std::shared_ptr<vm_logon_spec_t> default_spec_style_t::CreateConnectParams(const vddk_path_spec_t& path,
                                                                          const std::vector<std::string>& transports,
                                                                          bool read_only) const {
  return CreateSpec(path, transports, read_only, false);
}

std::shared_ptr<logon_spec_style_t> CreateLogonSpecStyle(const std::string& word) {
  if (util::str_is_equal_no_case(word, kSan)) return std::make_shared<san_spec_style_t>();
  return std::make_shared<default_spec_style_t>();
}

vm_logon_specs_t BuildLogonSpecs(const vddk_path_spec_t& path, bool read_only) {
  try {
    vm_logon_specs_t result;
    if (path.transports.empty()) {
      result.push_back(san_spec_style_t().CreateConnectParams(path, {}, read_only));
      // Any mode the library chooses, connected writable.
      result.push_back(default_spec_style_t().CreateConnectParams(path, {}, false));
      return result;
    }
    std::deque<std::string> work(path.transports.begin(), path.transports.end());
    while (!work.empty()) {
      const std::shared_ptr<logon_spec_style_t> style = CreateLogonSpecStyle(work.front());
      std::vector<std::string> group;
      while (!work.empty() && style->IsApplicable(work.front())) {
        group.push_back(work.front());
        work.pop_front();
      }
      result.push_back(style->CreateConnectParams(path, group, read_only));
    }
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to initialized transports retry order. Given transports: [%1].",
                            JoinTransports(path.transports), e);
  }
}

void LogRetryOrder(const vm_logon_specs_t& specs) {
  const logging::channel_t& log = logging::channels::vdl();
  log.info("Transports retry order");
  log.info("{");
  {
    logging::indent_scope_t indent(log);
    for (const vm_logon_spec_ptr_t& spec : specs) log.info(spec->ToString());
  }
  log.info("}");
}

}  // namespace disklib::vddk::session::spec
