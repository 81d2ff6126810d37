// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_file_ops.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "net/connection_waits.h"
#include "net/network_connection.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_error_reply.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_message.h"
#include "vsphere/wait_seam.h"

namespace nfc {

namespace file {
namespace {

int chunk_of(std::uint64_t left) { return static_cast<int>(std::min<std::uint64_t>(left, INT_MAX)); }

// The file operations talk on the connection itself: each socket wait is
// bounded, with none of the channel's retries, and the whole exchange by
// its deadline.
net::exchange_deadline_t file_op_deadline(const net::network_connection_t& connection) {
  const std::int32_t waitMs = kolvavi::get_wait_times().nfcWaitMs;
  return net::exchange_deadline_t::ForWaits(
      waitMs, util::str_format("The NFC host [%1] did not complete its answer to a file operation within [%2] ms.",
                               connection.GetHostName(),
                               std::int64_t{waitMs} * net::exchange_deadline_t::kReceiveTimeoutsPerExchange));
}

void write_all(net::network_connection_t& connection, const void* data, std::size_t size,
               const net::exchange_deadline_t& deadline) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    deadline.ThrowIfPassed();
    const int put = connection.Write(bytes + done, chunk_of(size - done));
    if (put == -1) {
      net::wait_send(connection, kolvavi::get_wait_times().nfcWaitMs, deadline);
      continue;
    }
    if (put <= 0) throw exc::nfc_exc_t("Channel closed by the remote peer.");
    done += static_cast<std::size_t>(put);
  }
}

void read_all(net::network_connection_t& connection, void* buffer, std::size_t size,
              const net::exchange_deadline_t& deadline) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    deadline.ThrowIfPassed();
    const int got = connection.Read(bytes + done, chunk_of(size - done));
    if (got == -1) {
      net::wait_recv(connection, kolvavi::get_wait_times().nfcWaitMs, deadline);
      continue;
    }
    if (got == 0) throw exc::nfc_exc_t("Channel closed by the remote peer.");
    if (got < 0) {
      throw ::exc::runtime_exc_t("Retrieved invalid number of bytes from the channel: [%1].", std::to_string(got));
    }
    done += static_cast<std::size_t>(got);
  }
}

void send_request(net::network_connection_t& connection, std::uint32_t type, std::uint8_t folderFlag,
                  const std::vector<std::string>& names, const net::exchange_deadline_t& deadline) {
  std::string tail;
  for (const auto& name : names) {
    tail += name;
    tail += '\0';
  }
  nfc_msg_t msg(type);
  msg.set_u32(4, static_cast<std::uint32_t>(tail.size()));
  msg.data()[8] = folderFlag;
  msg.data()[12] = static_cast<std::uint8_t>(names.size());
  write_all(connection, msg.data(), msg.size(), deadline);
  write_all(connection, tail.data(), tail.size(), deadline);
}

void check_reply(const std::shared_ptr<net::network_connection_t>& connection,
                 const net::exchange_deadline_t& deadline) {
  nfc_msg_t reply;
  read_all(*connection, reply.data(), reply.size(), deadline);
  const char* const refused = "The NFC server failed to execute the specified command.";
  if (reply.type() == NFC_ERROR) {
    // An ERROR reply is a refusal whatever else it holds.
    ::exc::runtime_exc_t e(refused);
    auto channel = std::make_shared<nfc_channel_rw_t>(connection);
    channel->set_deadline(deadline);
    e.add_trace_msg(exc::describe_error_reply(reply, channel));
    throw e;
  }
  if ((reply.get_u32(12) & 0xFFFFu) == 0) return;
  const auto n = static_cast<std::int32_t>(reply.get_u32(4));
  if (n > nfc_max_refusal_bytes) {
    throw ::exc::runtime_exc_t("Length of the bytes after a refused NFC command is out of range: [%1].",
                               std::to_string(n));
  }
  if (n > 0) {
    std::vector<std::uint8_t> dropped(static_cast<std::size_t>(n));
    read_all(*connection, dropped.data(), dropped.size(), deadline);
  }
  throw ::exc::runtime_exc_t(refused);
}

// One file operation: its request and its answer within one deadline.
void file_op(const std::shared_ptr<net::network_connection_t>& connection, std::uint32_t type, std::uint8_t folderFlag,
             const std::vector<std::string>& names) {
  const net::exchange_deadline_t deadline = file_op_deadline(*connection);
  send_request(*connection, type, folderFlag, names, deadline);
  check_reply(connection, deadline);
}

}  // namespace

void check_file_op_reply(const std::shared_ptr<net::network_connection_t>& connection) {
  check_reply(connection, file_op_deadline(*connection));
}

void delete_file(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection) {
  logging::trace_t scope(logging::channels::nfc(), util::str_format("Delete NFC file [%1].", path));
  try {
    file_op(connection, NFC_FILE_DELETE, 0, {path});
    scope.finish_with_message("File was successfully deleted.");
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to delete NFC file [%1].", path, e);
  }
}

void create_folder(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection) {
  logging::trace_t scope(logging::channels::nfc(), util::str_format("Creating NFC folder [%1].", path));
  try {
    file_op(connection, NFC_FOLDER_CREATE, 1, {path});
    scope.finish_with_message("NFC folder was created.");
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to create NFC folder [%1].", path, e);
  }
}

void rename_file(const std::string& from, const std::string& to,
                 const std::shared_ptr<net::network_connection_t>& connection) {
  logging::trace_t scope(logging::channels::nfc(), util::str_format("Renaming NFC file from [%1] to [%2].", from, to));
  try {
    file_op(connection, NFC_FILE_RENAME, 0, {from, to});
    scope.finish_ok();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to rename NFC file from [%1] to [%2].", from, to, e);
  }
}

}  // namespace file

}  // namespace nfc
