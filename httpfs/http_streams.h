// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/array.h"
#include "fs/file_streams.h"
#include "httpfs/inet_handle.h"

// Whole files moved over HTTPS with WinINet for the datastore back-end.
// Every transfer opens its own session and connection (no credentials on
// them: see SendRequestWithCredentials), canonicalises the item URL,
// checks the server's certificate against the expected thumbprint and the
// status. Nothing is cached between transfers; each object is used by one
// thread at a time. The password never reaches a log line or a message.
namespace fslib::httpfs {

// What every transfer is given.
struct http_target_t {
  std::string serverName;
  std::int32_t port = 0;
  std::string userName;
  std::string password;
  std::wstring itemUrl;
  std::string expectedThumbprint;
};

// The largest upload: 2 TiB minus one byte.
inline constexpr std::uint64_t kMaxHttpUploadSize = 0x1FFFFFFFFFF;
// A one-shot download holds the whole body in memory; a server that sends
// more than this is refused rather than trusted.
inline constexpr std::uint64_t kMaxInMemoryDownload = 1ull << 30;

// The whole body of a GET answered 200; fewer bytes than its Content-Length
// fail.
std::shared_ptr<cnt::array_t<char>> DownloadHttpFile(const http_target_t& target);

// A sequential reader of one GET's body; opened, with its size known, when
// the constructor returns.
class http_download_stream_t : public file_rstream_t {
 public:
  explicit http_download_stream_t(const http_target_t& target);
  ~http_download_stream_t() override = default;

  // "https://<server>:<port>/<item URL>".
  std::string GetPath() const override;
  std::uint64_t GetSize() override { return static_cast<std::uint64_t>(m_fileSize); }
  // Always "http_download_stream_t::SeekTo is not implemented.".
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // Exactly `size` bytes or a failure: a read must lie inside the file.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  std::string m_serverName;
  std::int32_t m_port;
  std::wstring m_itemUrl;
  std::int64_t m_fileSize = 0;
  // Declared in the order they open, so they close in reverse.
  inet_handle_t m_session;
  inet_handle_t m_connection;
  inet_handle_t m_request;
};

// Feeds one PUT request: a first, empty PUT (which meets the server's
// challenge and certificate check before any body byte), then the body
// request with the declared Content-Length.
class http_uploader_t {
 public:
  // Only stores.
  http_uploader_t(const http_target_t& target, std::uint64_t declaredSize);
  // Finishes an upload still under way; a failure there is a warning.
  ~http_uploader_t();
  http_uploader_t(const http_uploader_t&) = delete;
  http_uploader_t& operator=(const http_uploader_t&) = delete;

  void Start();
  void Send(const void* buffer, std::uint64_t size);
  // Ends the body request and checks the answer (200 to 299); a body short
  // of the declared size fails without ending it. Afterwards, failed or
  // not, no request is held, a second call does nothing and Send fails.
  void Finish();

 private:
  void close_all_quietly();

  http_target_t m_target;
  std::uint64_t m_declaredSize;
  inet_handle_t m_session;
  inet_handle_t m_connection;
  std::wstring m_canonicalUrl;
  std::shared_ptr<inet_handle_t> m_request;
  std::uint64_t m_bytesSent = 0;
  std::uint64_t m_blocksSent = 0;
};

class http_upload_stream_t : public file_wstream_t {
 public:
  // Refuses a declared size over kMaxHttpUploadSize before anything is sent.
  http_upload_stream_t(const http_target_t& target, std::uint64_t declaredSize);
  ~http_upload_stream_t() override = default;

  // Always "HTTP upload stream does not support seek operations.".
  std::uint64_t Seek(std::uint64_t offset) override;
  // Refused, with nothing sent, when the total would pass the declared size.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // Zeros sent through Write.
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  // "https://<server>:<port>/<item URL>".
  std::string GetPath() const override;
  void Flush() override {}
  void Close(const finalize_arg_t& finalizeArg) override;

 private:
  std::string m_serverName;
  std::int32_t m_port;
  std::wstring m_itemUrl;
  std::uint64_t m_declaredSize;
  std::shared_ptr<http_uploader_t> m_uploader;
  std::uint64_t m_bytesAccepted = 0;
};

}  // namespace fslib::httpfs
