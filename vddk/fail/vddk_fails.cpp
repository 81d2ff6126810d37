// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/fail/vddk_fails.h"

#include "core/util/format.h"
#include "core/util/readable.h"
#include "core/util/str_helpers.h"

namespace disklib::vddk::fail {
namespace {

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ":") + word;
  return text;
}

}  // namespace

vddk_no_transport_t::vddk_no_transport_t(const std::string& connection_params, const std::string& disk_path_,
                                         std::vector<std::string> specified, std::vector<std::string> available)
    : exc::exc_base_t(util::str_format(
          "The specified transports are not available. Available transports: [%1]. Specified transports: [%2]. "
          "VMDK path: [%3].",
          Join(available), Join(specified), disk_path_)),
      disk_path(disk_path_),
      specified_transports(std::move(specified)),
      available_transports(std::move(available)) {
  add_trace_msg(util::str_format(" Connection parameters: [%1].", connection_params));
}

vddk_disk_av_t::vddk_disk_av_t(const std::string& operation_, const std::string& disk_path_, std::uint64_t offset_,
                               std::uint64_t size_, std::uint64_t disk_size_)
    : exc::exc_base_t(util::str_format(
          "Performed attempt to access the data outside disk boundary. Operation type: [%1]. Disk path: [%2]. "
          "Offset: [%3]. Data size: [%4]. Disk size: [%5].",
          operation_, disk_path_, util::to_str_thousands(offset_), std::to_string(size_),
          util::to_str_thousands(disk_size_))),
      operation(operation_),
      disk_path(disk_path_),
      offset(offset_),
      size(size_),
      disk_size(disk_size_) {}

bool IsRetryable(const std::exception& failure) {
  return !dynamic_cast<const vddk_no_transport_t*>(&failure) && !dynamic_cast<const vddk_disk_av_t*>(&failure) &&
         !dynamic_cast<const vddk_op_timeout_t*>(&failure);
}

}  // namespace disklib::vddk::fail

namespace disklib::vddk {

bool IsAdvancedTransport(const std::string& mode) {
  const std::string lower = util::str_to_lower(mode);
  return lower == "hotadd" || lower == "san";
}

}  // namespace disklib::vddk
