// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/rpc_errors.h"

#include "core/util/format.h"

namespace nfs {
namespace {

// Builds the authentication failure and tells which failures count as the server's refusal: a
// marked one is recognised by a property among its attributes, an authentication failure by its
// class.
constexpr const char* kPeerRefusalProperty = "nfs.rpc.peer_refusal";

}  // namespace

CRpcAuthExc::CRpcAuthExc(std::uint32_t code)
    : IRpcExc(util::str_format("Authentication error: [%1], Code: [%2]", AuthStatToText(code), code)), m_code(code) {}

std::shared_ptr<exc::exc_base_t> CRpcAuthExc::clone() const { return std::make_shared<CRpcAuthExc>(m_code); }

// Throws a copy by its static type, so a call through a base reference still raises a CRpcAuthExc.
void CRpcAuthExc::rethrow() const { throw CRpcAuthExc(*this); }

std::string AuthStatToText(std::uint32_t code) {
  switch (code) {
    case 1:
      return "AUTH_BADCRED";
    case 2:
      return "AUTH_REJECTEDCRED";
    case 3:
      return "AUTH_BADVERF";
    case 4:
      return "AUTH_REJECTEDVERF";
    case 5:
      return "AUTH_TOOWEAK";
    default:
      // A code without a name, such as 7, makes the text "Authentication error: [7], Code: [7]".
      return util::to_str(code);
  }
}

void MarkPeerRefusal(exc::exc_base_t& error) { error.get_attrs().set_property(kPeerRefusalProperty, "1"); }

bool IsPeerRefusal(const std::exception& error) {
  if (dynamic_cast<const CRpcAuthExc*>(&error) != nullptr) return true;
  const auto* base = dynamic_cast<const exc::exc_base_t*>(&error);
  // Only the presence of the property counts, not its value; an exception outside exc_base_t is no
  // refusal.
  return base != nullptr && base->get_attrs().get_properties().count(kPeerRefusalProperty) != 0;
}

}  // namespace nfs
