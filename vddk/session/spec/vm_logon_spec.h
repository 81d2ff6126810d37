// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vddk/vddk_path_spec.h"

// Logon specifications: one complete set of connection parameters for the
// library with the transport modes to try with it. A disk's path gives the
// transports retry order, a list of them tried one after the other.
namespace disklib::vddk {

// The text holds "san" / "hotadd" (case included).
bool MentionsSan(const std::string& text);
bool MentionsHotAdd(const std::string& text);

}  // namespace disklib::vddk

namespace disklib::vddk::session::spec {

struct vm_connect_params_t {
  // "moref=" and the VM's reference, or empty.
  std::string vmxSpec;
  std::string biosUuid;
  std::string serverName;
  std::string userName;
  std::string password;
  std::string thumbPrint;
  // Shown in the text form.
  std::uint32_t displayPort = 0;
  // Handed to the library.
  std::uint32_t port = 0;
};

// Immutable once built.
struct vm_logon_spec_t {
  std::string snapshotRef;
  // In retry order; empty lets the library choose any mode.
  std::vector<std::string> transports;
  vm_connect_params_t params;
  // Shown in the text form only; a connection's own flag comes from its disk.
  bool read_only = false;

  // Never holds the password or the thumbprint; the login is masked while the log hides details.
  std::string ToString() const;
  std::string GetTransportsText() const;
  // CRC-32 of server, VM and transports in lower-case hexadecimal: the key of
  // pooled connections. Read-only flag, snapshot, credentials and ports do not enter it.
  std::string GetConnectionCookie() const;
};

using vm_logon_spec_ptr_t = std::shared_ptr<const vm_logon_spec_t>;
using vm_logon_specs_t = std::vector<vm_logon_spec_ptr_t>;

// How one kind of transport modes logs on.
class logon_spec_style_t {
 public:
  virtual ~logon_spec_style_t() = default;
  virtual bool IsApplicable(const std::string& word) const = 0;
  // Looks the path's vSphere connection specification up by name.
  virtual std::shared_ptr<vm_logon_spec_t> CreateConnectParams(const vddk_path_spec_t& path,
                                                               const std::vector<std::string>& transports,
                                                               bool read_only) const = 0;
};

// "san": the connection specification's own port; an empty list becomes "san".
class san_spec_style_t : public logon_spec_style_t {
 public:
  bool IsApplicable(const std::string& word) const override;
  std::shared_ptr<vm_logon_spec_t> CreateConnectParams(const vddk_path_spec_t& path,
                                                       const std::vector<std::string>& transports,
                                                       bool read_only) const override;
};

// Every other mode: shown with the path's authdPort, connected on its vicPort.
class default_spec_style_t : public logon_spec_style_t {
 public:
  bool IsApplicable(const std::string& word) const override;
  std::shared_ptr<vm_logon_spec_t> CreateConnectParams(const vddk_path_spec_t& path,
                                                       const std::vector<std::string>& transports,
                                                       bool read_only) const override;
};

std::shared_ptr<logon_spec_style_t> CreateLogonSpecStyle(const std::string& word);

// One specification per run of transports of one style; no transports give
// SAN first, then any mode.
vm_logon_specs_t BuildLogonSpecs(const vddk_path_spec_t& path, bool read_only);

// "Transports retry order", then the specifications between braces.
void LogRetryOrder(const vm_logon_specs_t& specs);

}  // namespace disklib::vddk::session::spec
