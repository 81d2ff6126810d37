// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace nfc {

class nfc_msg_t;
class nfc_channel_rw_t;

namespace exc {

// Failures of the NFC client; a new connection may cure most of them
// (check_nfc_result).
class nfc_exc_t : public ::exc::exc_base_t {
 public:
  explicit nfc_exc_t(const std::string& text);
  nfc_exc_t(const std::string& format, const std::string& arg);
  // From a reply that refused a request: an ERROR reply is described (its
  // text read from the channel); any other type says so and reads nothing.
  // Made with the error reply's reading, above the channel (nfc_error_reply.cpp).
  nfc_exc_t(const nfc_msg_t& reply, const std::shared_ptr<nfc_channel_rw_t>& channel);

  std::shared_ptr<::exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  virtual std::shared_ptr<nfc_exc_t> clone_typed() const;

 protected:
  nfc_exc_t() = default;

 private:
  // The reply's description read before: added for an ERROR reply, any other type says so.
  nfc_exc_t(const nfc_msg_t& reply, const std::string& description);
};

class nfc_busy_exc_t : public nfc_exc_t {
 public:
  explicit nfc_busy_exc_t(const std::string& server);
  const std::string& get_server() const { return m_server; }
  std::shared_ptr<::exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  std::shared_ptr<nfc_exc_t> clone_typed() const override;

 private:
  std::string m_server;
};

class nfc_file_isnot_disk_exc_t : public nfc_exc_t {
 public:
  explicit nfc_file_isnot_disk_exc_t(const std::string& path);
  std::shared_ptr<::exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  std::shared_ptr<nfc_exc_t> clone_typed() const override;
};

class nfc_file_locked_exc_t : public nfc_exc_t {
 public:
  explicit nfc_file_locked_exc_t(const std::string& path);
  std::shared_ptr<::exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  std::shared_ptr<nfc_exc_t> clone_typed() const override;
};

class nfc_nodisk_exc_t : public nfc_exc_t {
 public:
  explicit nfc_nodisk_exc_t(const std::string& path);
  std::shared_ptr<::exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  std::shared_ptr<nfc_exc_t> clone_typed() const override;
};

}  // namespace exc

namespace stgconn {

class no_stgconn_exc_t : public ::exc::exc_base_t {
 public:
  no_stgconn_exc_t();
  std::shared_ptr<::exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  virtual std::shared_ptr<no_stgconn_exc_t> clone_typed() const;
};

}  // namespace stgconn

// True when reconnecting may cure the failure.
bool check_nfc_result(const std::exception& e);

}  // namespace nfc
