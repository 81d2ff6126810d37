// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io/array.h"
#include "fs/file_streams.h"
#include "fs/rewriting_file_wstream.h"
#include "io/aligned_buf.h"

namespace nfc {
namespace file {
class file_download_session_t;
class file_upload_session_t;
}  // namespace file
namespace stgconn {
class stg_connection_t;
class stg_reconnector_t;
}  // namespace stgconn
}  // namespace nfc

namespace fslib::nfcfs {

// Upload pieces: one data message each.
inline constexpr std::uint64_t kNfcUploadPieceSize = 204800;
// Closing a download not read to its end reads at most about this much more.
inline constexpr std::uint64_t kNfcTailDrainLimit = 5 * 1024 * 1024;

// A datastore file downloaded from start to end. The connection is never
// given back to the connection cache.
class nfcfs_file_rstream_t : public file_rstream_t {
 public:
  nfcfs_file_rstream_t(std::shared_ptr<nfc::stgconn::stg_connection_t> connection, std::string path);
  ~nfcfs_file_rstream_t() override;

  std::string GetPath() const override { return m_path; }
  std::uint64_t GetSize() override { return m_size; }
  std::uint64_t SeekTo(std::uint64_t offset) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Reads what is left of the file (up to the drain limit) so that the
  // session ends cleanly.
  void Close() override;

 private:
  std::string m_path;
  std::shared_ptr<nfc::stgconn::stg_connection_t> m_connection;
  std::shared_ptr<nfc::file::file_download_session_t> m_session;
  bool m_failed = false;
  std::uint64_t m_size = 0;
  std::vector<std::uint8_t> m_chunk;
  std::uint64_t m_consumed = 0;
};

// A datastore file uploaded from start to end, its size announced up front.
// Exactly that many bytes must be written: more are refused, fewer make
// Close fail. A closed stream gives its connection to the connection cache;
// a failed one drops it.
class nfcfs_file_wstream_t : public file_wstream_t {
 public:
  nfcfs_file_wstream_t(std::shared_ptr<nfc::stgconn::stg_connection_t> connection, std::string path,
                       std::uint64_t size);
  // Closes when nothing failed; a failure is logged, not thrown.
  ~nfcfs_file_wstream_t() override;

  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override { return m_path; }
  void Flush() override {}
  void Close(const finalize_arg_t& finalizeArg) override;

 private:
  void Finish();

  io::aligned_buf_t m_zeroes;
  std::shared_ptr<nfc::stgconn::stg_connection_t> m_connection;
  std::shared_ptr<nfc::file::file_upload_session_t> m_session;
  std::string m_path;
  std::uint64_t m_size;
  std::uint64_t m_written = 0;
  bool m_failed = false;
};

// Makes download streams for one "nfc://" path, moving to another connection
// (or host) while the failure is one a new connection may cure.
class nfcfs_file_rstream_factory_t {
 public:
  explicit nfcfs_file_rstream_factory_t(std::string nfcPath) : m_nfcPath(std::move(nfcPath)) {}
  virtual ~nfcfs_file_rstream_factory_t() = default;

  std::shared_ptr<nfcfs_file_rstream_t> Create();

 private:
  std::string m_nfcPath;
};

// Makes upload streams of one size for one "nfc://" path, as the download
// factory does; a rewriting stream calls it again to start over.
class nfcfs_file_wstream_factory_t : public IFileWStreamFactory {
 public:
  nfcfs_file_wstream_factory_t(std::string nfcPath, std::uint64_t size) : m_nfcPath(std::move(nfcPath)), m_size(size) {}

  file_wstream_ptr_t CreateStream() override;

 private:
  std::string m_nfcPath;
  std::uint64_t m_size;
};

// Writes the bytes as the whole content of the file at `path` inside the
// reconnector's datastore, reconnecting while the failure is curable. The
// upload is finished before returning: a failed finish reaches the caller.
void store_buffer_as_nfc_file(const std::shared_ptr<cnt::array_t<char>>& data,
                              const std::shared_ptr<nfc::stgconn::stg_reconnector_t>& reconnector,
                              const std::string& path);

}  // namespace fslib::nfcfs
