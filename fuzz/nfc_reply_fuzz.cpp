// What an NFC host sends after a login, read as the client reads it: the
// first byte picks a download, an upload's confirmation, a file operation's
// answer or an error reply. Invariants: every failure is a program
// exception, a download never delivers more than the size announced, and
// the error description never throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/exc/exceptions.h"
#include "fuzz/support/input_connection.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/nfc/nfc_message.h"
#include "vsphere/wait_seam.h"

namespace {

void no_sleep(std::int32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kolvavi::SetSleepCall(&no_sleep);
  auto connection = std::make_shared<fuzzsupport::input_connection_t>(data + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0: {
        nfc::file::file_download_session_t session("[ds] f", connection);
        std::vector<std::uint8_t> chunk;
        std::uint64_t total = 0;
        while (session.read_next_chunk(chunk)) total += chunk.size();
        if (total != session.get_expected_size()) std::abort();
        break;
      }
      case 1: {
        nfc::file::file_upload_session_t session("[ds] f", 1, connection);
        session.write_chunk("x", 1);
        session.finish();
        break;
      }
      case 2:
        nfc::file::check_file_op_reply(connection);
        break;
      default: {
        auto channel = std::make_shared<nfc::nfc_channel_rw_t>(connection);
        nfc::nfc_msg_t reply;
        channel->read(reply.data(), reply.size());
        (void)nfc::exc::describe_error_reply(reply, channel);
        nfc::exc::raise_error_reply("[ds] f", reply, channel);
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
