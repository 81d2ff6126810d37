// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "vddk/api/impl/vddk_op_timeout.h"

// The failures of the virtual disk layer that carry data, and which
// failures another logon or another attempt could mend.
namespace disklib::vddk::fail {

// The library opened the disk in a transport mode the logon did not ask for.
class vddk_no_transport_t : public exc::exc_base_t {
 public:
  vddk_no_transport_t(const std::string& connection_params, const std::string& disk_path,
                      std::vector<std::string> specified, std::vector<std::string> available);
  std::shared_ptr<exc::exc_base_t> clone() const override { return std::make_shared<vddk_no_transport_t>(*this); }
  [[noreturn]] void rethrow() const override { throw vddk_no_transport_t(*this); }

  const std::string disk_path;
  const std::vector<std::string> specified_transports;
  const std::vector<std::string> available_transports;
};

// A request reaching past the disk's end, or not on sector bounds.
class vddk_disk_av_t : public exc::exc_base_t {
 public:
  vddk_disk_av_t(const std::string& operation, const std::string& disk_path, std::uint64_t offset, std::uint64_t size,
                 std::uint64_t disk_size);
  std::shared_ptr<exc::exc_base_t> clone() const override { return std::make_shared<vddk_disk_av_t>(*this); }
  [[noreturn]] void rethrow() const override { throw vddk_disk_av_t(*this); }

  const std::string operation;
  const std::string disk_path;
  const std::uint64_t offset;
  const std::uint64_t size;
  const std::uint64_t disk_size;
};

// False for a missing transport, a request outside the disk and a call past its time.
bool IsRetryable(const std::exception& failure);

}  // namespace disklib::vddk::fail

namespace disklib::vddk {
// "hotadd" or "san", case ignored.
bool IsAdvancedTransport(const std::string& mode);
}  // namespace disklib::vddk
