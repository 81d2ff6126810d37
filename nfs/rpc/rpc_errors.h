// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

// The RPC failures with a class of their own. Every other RPC-level failure
// (a program the server lacks, a version mismatch, a reply out of step) is
// an exc::runtime_exc_t with its text.
namespace nfs {

// The root of the RPC exceptions: each must copy and rethrow itself with
// its own class, so that a failure handed to another thread stays what it was.
class IRpcExc : public exc::exc_base_t {
 public:
  using exc::exc_base_t::exc_base_t;
  std::shared_ptr<exc::exc_base_t> clone() const override = 0;
  [[noreturn]] void rethrow() const override = 0;
};

// A call the server refused for its credential (AUTH_ERROR): one user line
// "Authentication error: [%1], Code: [%2]" (the auth_stat's name, the code).
// A clone is built from the code alone and so holds that line only; a
// rethrow keeps every line.
class CRpcAuthExc : public IRpcExc {
 public:
  explicit CRpcAuthExc(std::uint32_t code);

  std::uint32_t GetCode() const { return m_code; }

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;

 private:
  std::uint32_t m_code;
};

// The name of an auth_stat ("AUTH_BADCRED" for 1 ... "AUTH_TOOWEAK" for 5),
// any other code in decimal.
std::string AuthStatToText(std::uint32_t code);

// A failure whose cause is what the server sent: a record mark the client
// refuses, a reply that does not decode or does not come whole by its
// deadline, an XID no call had. A new connection to the same server would
// hear the same, so the reconnectable session hands such a failure to its
// calls at once instead of sending them again. The mark is an attribute
// and survives copies, lines added and hand-overs between threads.
void MarkPeerRefusal(exc::exc_base_t& error);
// A marked failure, or an authentication rejection (whose copies carry no
// attributes).
bool IsPeerRefusal(const std::exception& error);

}  // namespace nfs
