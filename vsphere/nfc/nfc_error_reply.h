// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// An ERROR reply and the text after it, read from the channel it came on
// and turned into the exception it stands for.
namespace nfc {

class nfc_msg_t;
class nfc_channel_rw_t;

// Longest error text read after an ERROR reply; a longer one is not read.
constexpr std::uint32_t nfc_max_error_text = 64 * 1024;

namespace exc {

// "DiskLib error: [code]." or "NFC error: [code]." followed by the error text
// read from the channel. Never throws: a text that cannot be read is left out.
std::string describe_error_reply(const nfc_msg_t& reply, const std::shared_ptr<nfc_channel_rw_t>& channel);
// Throws the exception the error reply stands for.
[[noreturn]] void raise_error_reply(const std::string& path, const nfc_msg_t& reply,
                                    const std::shared_ptr<nfc_channel_rw_t>& channel);

}  // namespace exc
}  // namespace nfc
