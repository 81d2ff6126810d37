// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_error_reply.h"

#include <vector>

#include "core/util/format.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc {
namespace exc {

// The text is read before the exception is made from it.
nfc_exc_t::nfc_exc_t(const nfc_msg_t& reply, const std::shared_ptr<nfc_channel_rw_t>& channel)
    : nfc_exc_t(reply, reply.type() == NFC_ERROR ? describe_error_reply(reply, channel) : std::string()) {}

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
}  // namespace nfc
