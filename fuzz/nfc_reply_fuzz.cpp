// SPDX-License-Identifier: GPL-3.0-or-later
// What an NFC host sends after a login, read as the client reads it: the
// first byte picks a download, an upload's confirmation, a file operation's
// answer, an error reply or a disk session (open, read, write, multiwrite,
// close, each answered from the input in turn). Invariants: every failure is
// a program exception, a download never delivers more than the size
// announced, the error description never throws, and an open disk always
// has 512-byte sectors and a whole number of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "fuzz/support/input_connection.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_error_reply.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_file_ops.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/nfc/nfc_message.h"
#include "vsphere/wait_seam.h"

namespace {

void no_sleep(std::int32_t) {}

// Every request runs even when an earlier one failed: the host's answers to
// a session out of step are input too.
template <class Call>
void attempt(Call&& call) {
  try {
    call();
  } catch (const exc::exc_base_t&) {
  }
}

void disk_session(bool readOnly, const std::shared_ptr<fuzzsupport::input_connection_t>& connection) {
  nfc::disk::nfc_diskrw_session_t session("[ds] d.vmdk", connection, readOnly);
  const auto& geometry = session.get_geometry();
  if (geometry.bytes_per_sector() != 512 || geometry.disk_size() % 512 != 0) std::abort();
  std::vector<char> buffer(700);
  attempt([&] { session.read(512, buffer.data(), buffer.size()); });
  attempt([&] { session.read(0, nullptr, 0); });
  attempt([&] { session.write(1024, "data", 4); });
  const std::string region(300, 'r');
  attempt([&] { session.multiwrite(true, {{0, region.size(), region.data()}, {4096, 4, "tail"}}); });
  attempt([&] { session.close(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kolvavi::SetSleepCall(&no_sleep);
  auto connection = std::make_shared<fuzzsupport::input_connection_t>(data + 1, size - 1);
  try {
    switch (data[0] % 6) {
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
      case 4:
      case 5:
        disk_session(data[0] % 6 == 5, connection);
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
