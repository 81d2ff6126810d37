// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/nfc_file_transfer.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_error_reply.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc {
namespace file {
namespace {

constexpr std::uint32_t settings_value = 1200;
constexpr std::uint32_t file_header_flags = 16;

std::string with_zero(const std::string& path) { return path + std::string(1, '\0'); }

void send_settings(nfc_channel_rw_t& channel) {
  nfc_msg_t settings(NFC_SETTINGS);
  settings.set_u32(4, settings_value);
  channel.write(settings.data(), settings.size());
}

nfc_msg_t read_msg(nfc_channel_rw_t& channel) {
  nfc_msg_t msg;
  channel.read(msg.data(), msg.size());
  return msg;
}

[[noreturn]] void throw_unexpected(const nfc_msg_t& msg) {
  throw exc::nfc_exc_t("Received unexpected message [%1] from server.", std::to_string(msg.type()));
}

// `buffer` is reused from chunk to chunk, so a steady upload allocates nothing.
void send_file_put(nfc_channel_rw_t& channel, std::vector<std::uint8_t>& buffer, const void* data,
                   std::uint32_t length) {
  buffer.resize(nfc_msg_size + nfc_data_header_size + length);
  const nfc_msg_t put(NFC_FILE_PUT);
  std::memcpy(buffer.data(), put.data(), nfc_msg_size);
  nfc_data_header_t header;
  header.length = length;
  const auto headerBytes = header.to_bytes();
  std::memcpy(buffer.data() + nfc_msg_size, headerBytes.data(), headerBytes.size());
  if (length > 0) std::memcpy(buffer.data() + nfc_msg_size + nfc_data_header_size, data, length);
  channel.write(buffer.data(), buffer.size());
}

}  // namespace

file_download_session_t::file_download_session_t(const std::string& path,
                                                 const std::shared_ptr<net::network_connection_t>& connection)
    : m_channel(std::make_shared<nfc_channel_rw_t>(connection)), m_path(path) {
  try {
    start();
  } catch (...) {
    // The destructor does not run for a failed constructor; end the session here.
    try {
      finalize();
    } catch (const std::exception& e) {
      logging::channels::nfc().error_exc(e);
    }
    throw;
  }
}

file_download_session_t::~file_download_session_t() {
  try {
    finalize();
  } catch (const std::exception& e) {
    logging::channels::nfc().error_exc(e);
  }
}

void file_download_session_t::start() {
  logging::trace_t scope(logging::channels::nfc(), util::str_format("Starting file download. File: [%1].", m_path));
  try {
    send_settings(*m_channel);
    const std::string name = with_zero(m_path);
    nfc_msg_t get(NFC_FILE_GET);
    get.set_u32(8, static_cast<std::uint32_t>(name.size()));
    m_channel->write(get.data(), get.size());
    m_channel->write(name.data(), name.size());

    const nfc_msg_t reply = read_msg(*m_channel);
    if (reply.type() == NFC_ERROR) exc::raise_error_reply(m_path, reply, m_channel);
    if (reply.type() == NFC_SESSION_END) throw exc::nfc_file_locked_exc_t(m_path);
    if (reply.type() != NFC_FILE_HEADER) throw_unexpected(reply);
    m_expectedSize = reply.get_u64(16);
    logging::channels::nfc().info(util::str_format("Expected size [%1] of the file [%2].", m_expectedSize, m_path));
    const auto trailing = static_cast<std::int32_t>(reply.get_u32(12));
    if (trailing < -1 || trailing > nfc_max_header_trailer) {
      throw exc::nfc_exc_t("Length of the bytes after FILE_HEADER is out of range: [%1].", std::to_string(trailing));
    }
    if (trailing > 0) {
      std::vector<std::uint8_t> dropped(static_cast<std::size_t>(trailing));
      m_channel->read(dropped.data(), dropped.size());
    }
    scope.finish_with_message("Download settings were negotiated with the NFC server.");
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to start file downloading. VMFS path: [%1].", m_path, e);
  }
}

bool file_download_session_t::read_next_chunk(std::vector<std::uint8_t>& chunk) {
  try {
    const nfc_msg_t msg = read_msg(*m_channel);
    if (msg.type() == NFC_ERROR) throw exc::nfc_exc_t(msg, m_channel);
    if (msg.type() != NFC_FILE_PUT) throw_unexpected(msg);
    std::uint8_t headerBytes[nfc_data_header_size];
    m_channel->read(headerBytes, sizeof(headerBytes));
    const auto header = nfc_data_header_t::from_bytes(headerBytes);
    if (!header.is_magic_valid()) {
      throw exc::nfc_exc_t("Protocol violation, magic invalid: [%1].", std::to_string(header.magic));
    }
    if (header.length > nfc_max_chunk_size) {
      throw exc::nfc_exc_t("Length of the FILE_PUT payload is out of range: [%1].", std::to_string(header.length));
    }
    if (header.length > m_expectedSize - std::min(m_processed, m_expectedSize)) {
      throw exc::nfc_exc_t(
          util::str_format("The NFC server sent more data than the file size it announced. Announced: [%1]. "
                           "Received: [%2].",
                           m_expectedSize, m_processed + header.length));
    }
    chunk.resize(header.length);
    if (header.length > 0) {
      m_channel->read(chunk.data(), header.length);
      m_processed += header.length;
      return true;
    }
    if (m_processed != m_expectedSize) {
      throw exc::nfc_exc_t(util::str_format(
          "The NFC server ended the file before the size it announced. Announced: [%1]. Received: [%2].",
          m_expectedSize, m_processed));
    }
    logging::channels::nfc().info(
        util::str_format("File [%1] was successfully downloaded. File size: [%2].", m_path, m_processed));
    return false;
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Failed to retrieve next FILE_PUT message. File path: [%1]. File pointer: [%2]. File "
        "size: [%3].",
        m_path, m_processed, m_expectedSize, e);
  }
}

void file_download_session_t::finalize() {
  logging::trace_t scope(logging::channels::nfc(),
                         util::str_format("Finalizing download session. File: [%1].", m_path));
  try {
    const nfc_msg_t end(NFC_SESSION_END);
    m_channel->write(end.data(), end.size());
    scope.finish_with_message("Download session finalized.");
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to finalize NFC download session. File: [%1].", m_path, e);
  }
}

file_upload_session_t::file_upload_session_t(const std::string& path, std::uint64_t size,
                                             const std::shared_ptr<net::network_connection_t>& connection)
    : m_path(path), m_channel(std::make_shared<nfc_channel_rw_t>(connection)), m_size(size) {
  start();
}

file_upload_session_t::~file_upload_session_t() {
  if (!m_channel) return;
  if (m_processed != m_size) {
    // Ending the file here would make the host keep a short file as whole:
    // the session is dropped instead, and the host sees the cut.
    logging::channels::nfc().error(util::str_format(
        "Upload of the file is abandoned unfinished. VMFS file path: [%1]. Sent: [%2]. File size: [%3].", m_path,
        m_processed, m_size));
    return;
  }
  try {
    finish();
  } catch (const std::exception& e) {
    logging::channels::nfc().error_exc(e);
  }
}

void file_upload_session_t::start() {
  logging::trace_t scope(logging::channels::nfc(), util::str_format("Starting upload of the file [%1] over the NFC. "
                                                                    "File size: [%2].",
                                                                    m_path, m_size));
  try {
    send_settings(*m_channel);
    const std::string name = with_zero(m_path);
    nfc_msg_t header(NFC_FILE_HEADER);
    header.set_u32(8, file_header_flags);
    header.set_u32(12, static_cast<std::uint32_t>(name.size()));
    header.set_u64(16, m_size);
    header.set_u64(24, m_size);
    m_channel->write(header.data(), header.size());
    m_channel->write(name.data(), name.size());
    scope.finish_with_message("Upload settings were negotiated with the NFC server.");
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to start upload of the file [%1] over the NFC. File size: [%2].", m_path, m_size,
                            e);
  }
}

void file_upload_session_t::write_chunk(const void* data, std::uint64_t length) {
  try {
    if (!m_channel) throw ::exc::runtime_exc_t("NFC channel already closed.");
    if (length > 0xFFFFFFFFu) {
      throw ::exc::runtime_exc_t("NFC chunk is too large: [%1] bytes.", std::to_string(length));
    }
    send_file_put(*m_channel, m_buffer, data, static_cast<std::uint32_t>(length));
    m_processed += length;
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Delivery of a FILE_PUT message has failed. Processed file: [%1]. Size of the processed "
        "data: [%2]. Size of the file: [%3].",
        m_path, m_processed, m_size, e);
  }
}

void file_upload_session_t::finish() {
  if (!m_channel) return;
  logging::trace_t scope(logging::channels::nfc(),
                         util::str_format("Finishing upload of the file. VMFS file path: [%1].", m_path));
  const auto channel = std::move(m_channel);
  m_channel.reset();
  try {
    send_file_put(*channel, m_buffer, nullptr, 0);
    m_buffer = std::vector<std::uint8_t>();
    const nfc_msg_t reply = read_msg(*channel);
    if (reply.type() == NFC_ERROR) throw exc::nfc_exc_t(reply, channel);
    if (reply.type() != NFC_FILE_PUT_DONE) throw_unexpected(reply);
    scope.finish_with_message(
        util::str_format("File was successfully uploaded. Processed data size: [%1].", m_processed));
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to finish uploading of the file. VMFS file path: [%1].", m_path, e);
  }
}

}  // namespace file
}  // namespace nfc
