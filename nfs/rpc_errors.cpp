// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc_errors.h"

#include "core/util/format.h"

namespace nfs {

CRpcAuthExc::CRpcAuthExc(std::uint32_t code)
    : IRpcExc(util::str_format("Authentication error: [%1], Code: [%2]", AuthStatToText(code), code)), m_code(code) {}

std::shared_ptr<exc::exc_base_t> CRpcAuthExc::clone() const { return std::make_shared<CRpcAuthExc>(m_code); }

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
      return util::to_str(code);
  }
}

}  // namespace nfs
