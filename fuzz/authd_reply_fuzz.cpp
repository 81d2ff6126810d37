// SPDX-License-Identifier: GPL-3.0-or-later
// Replies of an NFC host's daemon, read as the login reads them: replies one
// after another from a connection, each then taken as a greeting and
// rendered. Invariants: every failure is a program exception, a reply never
// holds more lines than the bound, and reading stops at the input's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "fuzz/support/input_connection.h"
#include "vsphere/nfc/authd_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nfc::authd_channel_t channel(std::make_shared<fuzzsupport::input_connection_t>(data, size));
  nfc::authd_message_t message;
  for (int i = 0; i < 4; ++i) {
    try {
      channel.receive_message(message);
    } catch (const exc::exc_base_t&) {
      return 0;
    }
    if (message.get_lines().empty() || message.get_lines().size() > nfc::authd_max_reply_lines) std::abort();
    (void)message.to_string("\r\n");
    try {
      nfc::authd_hello_t hello;
      hello.parse(message);
      (void)hello.version();
    } catch (const exc::exc_base_t&) {
    }
  }
  return 0;
}
