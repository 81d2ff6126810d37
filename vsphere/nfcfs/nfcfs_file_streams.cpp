// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfcfs/nfcfs_file_streams.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/nfc/nfc_path.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_connection.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace fslib::nfcfs {
namespace {

// The texts of one kind of stream creation.
struct creation_texts_t {
  const char* scope;
  const char* chosenHost;
  const char* failedHost;
  const char* constructed;
  const char* failed;
};

// Makes a stream for the "nfc://" path on the connections of a reconnector,
// moving on while the failure is one a new connection may cure.
template <class Stream, class Make>
std::shared_ptr<Stream> CreateOnReconnector(const std::string& nfcPath, const creation_texts_t& texts, Make make) {
  const auto& log = logging::channels::fs();
  logging::trace_t scope(log, util::str_format(texts.scope, nfcPath));
  try {
    const nfc::nfc_path_spec_t spec(nfcPath);
    const std::string vmfsPath = nfc::make_vmfs_path(spec);
    log.trace(util::str_format("Native NFC file path: [%1].", vmfsPath));
    nfc::stgconn::stg_reconnector_t reconnector(spec.get_reference());
    for (;;) {
      std::shared_ptr<nfc::stgconn::stg_connection_t> connection;
      try {
        connection = reconnector.current();
        std::shared_ptr<Stream> stream = make(connection, vmfsPath);
        log.trace(util::str_format(texts.chosenHost, vmfsPath, connection->host()));
        scope.finish_with_message(texts.constructed);
        return stream;
      } catch (const std::exception& e) {
        if (!nfc::check_nfc_result(e)) throw;
        log.error_exc(texts.failedHost, connection ? connection->host() : std::string(), vmfsPath, e);
        reconnector.on_failure(e);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(texts.failed, nfcPath, e);
  }
}

}  // namespace

// ---- download ----

nfcfs_file_rstream_t::nfcfs_file_rstream_t(std::shared_ptr<nfc::stgconn::stg_connection_t> connection, std::string path)
    : m_path(std::move(path)), m_connection(std::move(connection)) {
  m_session = std::make_shared<nfc::file::file_download_session_t>(m_path, m_connection->get_net_connection());
  m_size = m_session->get_expected_size();
}

nfcfs_file_rstream_t::~nfcfs_file_rstream_t() = default;

std::uint64_t nfcfs_file_rstream_t::SeekTo(std::uint64_t) {
  throw exc::runtime_exc_t("nfcfs_file_rstream_t::SeekTo is not implemented.");
}

std::uint64_t nfcfs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  // A cut download must not end like a whole one.
  if (m_failed) throw exc::runtime_exc_t("NFC download stream failed before. File: [%1].", m_path);
  if (!m_session || size == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t copied = 0;
  for (;;) {
    const std::uint64_t take = std::min<std::uint64_t>(m_chunk.size() - m_consumed, size - copied);
    if (take != 0) std::memcpy(out + copied, m_chunk.data() + m_consumed, static_cast<std::size_t>(take));
    m_consumed += take;
    copied += take;
    if (copied == size) return size;
    bool more = false;
    try {
      more = m_session->read_next_chunk(m_chunk);
    } catch (const std::exception&) {
      logging::channels::fs().info(util::str_format(
          "An error occured while reading data from the file [%1].Storage connection will not be returned to the "
          "connection pool.",
          m_path));
      // The chunk may be half received: a later Read must neither copy from it nor go on
      // reading a session that lost its place.
      m_chunk.clear();
      m_consumed = 0;
      m_session.reset();
      m_failed = true;
      throw;
    }
    m_consumed = 0;
    if (!more || m_chunk.empty()) {
      m_session.reset();
      m_chunk.clear();
      return copied;
    }
  }
}

void nfcfs_file_rstream_t::Close() {
  if (!m_session) return;
  try {
    logging::trace_t scope(logging::channels::fs(),
                           util::str_format("Downloading tail of the NFC file: [%1].", m_path));
    m_consumed = 0;
    std::uint64_t total = 0;
    bool atEnd = false;
    while (total < kNfcTailDrainLimit) {
      if (!m_session->read_next_chunk(m_chunk)) {
        atEnd = true;
        break;
      }
      logging::channels::fs().info(util::str_format("-- Downloaded NFC chunk, bytes: [%1].", m_chunk.size()));
      total += m_chunk.size();
    }
    if (!atEnd) {
      logging::channels::fs().warning(util::str_format(
          "Tail of the NFC file was not fully downloaded. NFC connection should be terminated. File: [%1].", m_path));
    }
    m_session.reset();
    m_chunk.clear();
    scope.finish_with_message("Reached EOF NFC marker.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to download tail of the NFC file. File: [%1].", m_path, e);
  }
}

std::shared_ptr<nfcfs_file_rstream_t> nfcfs_file_rstream_factory_t::Create() {
  static const creation_texts_t texts{"Creating NFC download stream. NFC path: [%1].",
                                      "File [%1] will be downloaded from the storage through [%2] host.",
                                      "Failed to start file downloading from host [%1]. File path: [%2].",
                                      "NFC download stream constructed.",
                                      "Failed to create NFC download stream. NFC path: [%1]."};
  return CreateOnReconnector<nfcfs_file_rstream_t>(
      m_nfcPath, texts,
      [](const std::shared_ptr<nfc::stgconn::stg_connection_t>& connection, const std::string& vmfsPath) {
        return std::make_shared<nfcfs_file_rstream_t>(connection, vmfsPath);
      });
}

// ---- upload ----

nfcfs_file_wstream_t::nfcfs_file_wstream_t(std::shared_ptr<nfc::stgconn::stg_connection_t> connection, std::string path,
                                           std::uint64_t size)
    : m_connection(std::move(connection)), m_path(std::move(path)), m_size(size) {
  m_session = std::make_shared<nfc::file::file_upload_session_t>(m_path, m_size, m_connection->get_net_connection());
}

nfcfs_file_wstream_t::~nfcfs_file_wstream_t() {
  if (m_failed || !m_session) return;
  try {
    Finish();
  } catch (const std::exception& e) {
    logging::channels::fs().error_exc("Failed to close NFC upload stream. File: [%1].", m_path, e);
  }
}

std::uint64_t nfcfs_file_wstream_t::Seek(std::uint64_t) {
  throw exc::runtime_exc_t("NFC upload stream does not support seek operation.");
}

std::uint64_t nfcfs_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  // The host takes the announced size only; bytes beyond would be lost or
  // misread as the next message.
  if (size > m_size - m_written) {
    throw exc::runtime_exc_t(
        "Write past the announced size of the NFC upload. File: [%1]. File size: [%2]. Written: [%3]. Write size: "
        "[%4].",
        m_path, m_size, m_written, size);
  }
  if (!m_session) throw exc::runtime_exc_t("NFC upload stream is already closed. File: [%1].", m_path);
  // After a failure mid-chunk the host would take these bytes as the rest of the broken one.
  if (m_failed) throw exc::runtime_exc_t("NFC upload stream failed before. File: [%1].", m_path);
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  try {
    for (std::uint64_t done = 0; done < size;) {
      const std::uint64_t piece = std::min(kNfcUploadPieceSize, size - done);
      m_session->write_chunk(data + done, piece);
      done += piece;
      m_written += piece;
    }
  } catch (const std::exception&) {
    logging::channels::fs().info(util::str_format(
        "An error occured while writing data to the file [%1].Storage connection will not be returned to the "
        "connection pool.",
        m_path));
    m_failed = true;
    throw;
  }
  return size;
}

std::uint64_t nfcfs_file_wstream_t::WriteZeroes(std::uint64_t size) {
  // One piece of zeros reused: a large hole costs no large allocation.
  const std::uint64_t block = std::min(size, kNfcUploadPieceSize);
  const void* zeroes = block == 0 ? nullptr : m_zeroes.Reserve(block);
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = std::min(block, size - done);
    Write(zeroes, piece);
    done += piece;
  }
  return size;
}

void nfcfs_file_wstream_t::Finish() {
  if (m_written != m_size) {
    // The host still waits for the rest, so the connection cannot be reused.
    m_failed = true;
    throw exc::runtime_exc_t(
        "NFC upload stream is closed before the whole file was written. File: [%1]. File size: [%2]. Written: [%3].",
        m_path, m_size, m_written);
  }
  try {
    m_session->finish();
  } catch (const std::exception&) {
    // The session is spent after a failed finish: the connection must not
    // reach the cache, nor may a second attempt report success.
    m_failed = true;
    throw;
  }
  logging::channels::fs().trace(util::str_format("Storing in cash NFC connection used to upload [%1].", m_path));
  nfc::nfc_cash_t::instance().put_connection(m_connection);
  m_session.reset();
}

void nfcfs_file_wstream_t::Close(const finalize_arg_t&) {
  if (m_failed || !m_session) return;
  try {
    Finish();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to close nfc file stream", e);
  }
}

file_wstream_ptr_t nfcfs_file_wstream_factory_t::CreateStream() {
  static const creation_texts_t texts{
      "Creating NFC upload stream. NFC path: [%1].", "File [%1] will be uploaded on storage through [%2] host.",
      "Failed to start file uploading on host [%1]. File path: [%2].", "NFC upload stream constructed.",
      "Failed to create NFC upload stream. NFC path: [%1]."};
  return CreateOnReconnector<nfcfs_file_wstream_t>(
      m_nfcPath, texts,
      [this](const std::shared_ptr<nfc::stgconn::stg_connection_t>& connection, const std::string& vmfsPath) {
        return std::make_shared<nfcfs_file_wstream_t>(connection, vmfsPath, m_size);
      });
}

void store_buffer_as_nfc_file(const std::shared_ptr<cnt::array_t<char>>& data,
                              const std::shared_ptr<nfc::stgconn::stg_reconnector_t>& reconnector,
                              const std::string& path) {
  const std::uint64_t size = data ? data->size() : 0;
  try {
    reconnector->mark_fresh();
    const nfc::nfc_path_spec_t spec(reconnector->get_reference(), path);
    const std::string vmfsPath = nfc::make_vmfs_path(spec);
    for (;;) {
      try {
        nfcfs_file_wstream_t stream(reconnector->current(), vmfsPath, size);
        if (size != 0) stream.Write(data->data(), size);
        // Closed here, not by the destructor, so that a failed finish is
        // retried like other failures and never reported as stored.
        stream.Close(nullptr);
        return;
      } catch (const std::exception& e) {
        if (!nfc::check_nfc_result(e)) throw;
        reconnector->on_failure(e);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Cannot store the specified buffer as NFC file. Data size: [%1]. NFC storage: [%2]. File local path: [%3].",
        size, nfc::stgconn::describe_connection(reconnector->get_reference()), path, e);
  }
}

}  // namespace fslib::nfcfs
