// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {
class network_connection_t;
}

namespace nfc {

class nfc_channel_rw_t;

// Longest run of bytes taken after the server's FILE_HEADER; more is refused.
constexpr std::int32_t nfc_max_header_trailer = 64 * 1024;

namespace file {

// Downloads one datastore file over an NFC session, chunk by chunk. The
// destructor always ends the session on the host.
class file_download_session_t {
 public:
  file_download_session_t(const std::string& path, const std::shared_ptr<net::network_connection_t>& connection);
  ~file_download_session_t();
  file_download_session_t(const file_download_session_t&) = delete;
  file_download_session_t& operator=(const file_download_session_t&) = delete;

  // The next chunk into `chunk`; false (and an empty vector) at the end of
  // the file, which must come exactly after the size the host announced.
  bool read_next_chunk(std::vector<std::uint8_t>& chunk);
  std::uint64_t get_expected_size() const { return m_expectedSize; }

 private:
  void start();
  void finalize();

  std::shared_ptr<nfc_channel_rw_t> m_channel;
  std::string m_path;
  std::uint64_t m_expectedSize = 0;
  std::uint64_t m_processed = 0;
};

// Uploads one datastore file of a size given up front.
class file_upload_session_t {
 public:
  file_upload_session_t(const std::string& path, std::uint64_t size,
                        const std::shared_ptr<net::network_connection_t>& connection);
  ~file_upload_session_t();
  file_upload_session_t(const file_upload_session_t&) = delete;
  file_upload_session_t& operator=(const file_upload_session_t&) = delete;

  void write_chunk(const void* data, std::uint64_t length);
  // Ends the file and waits for the host's confirmation; a second call does nothing.
  void finish();

 private:
  void start();

  std::string m_path;
  std::shared_ptr<nfc_channel_rw_t> m_channel;
  std::uint64_t m_size;
  std::uint64_t m_processed = 0;
  std::vector<std::uint8_t> m_buffer;
};

}  // namespace file
}  // namespace nfc
