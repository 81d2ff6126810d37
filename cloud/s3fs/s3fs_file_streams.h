// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Streams of the S3 back-end: a reader of one object through ranged GETs,
// and a writer that only refuses (objects are not written through it).

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/s3fs/s3fs_path.h"
#include "fs/file_streams.h"

namespace amazon_rest::s3 {
class CAmazonS3RestApiClient;
}
namespace io {
class CNetworkTrottlingCtx;
}

namespace fslib::amazons3restfs {

class amazons3restfs_file_rstream_t : public file_rstream_t {
 public:
  // Reads the object's size once, with one HEAD request.
  amazons3restfs_file_rstream_t(const std::string& path, std::shared_ptr<io::CNetworkTrottlingCtx> throttling);
  ~amazons3restfs_file_rstream_t() override;

  std::string GetPath() const override;
  // The size read at open.
  std::uint64_t GetSize() override;
  // Any offset is accepted.
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // One ranged GET for the bytes up to the size; 0 without a request for
  // length 0 and at or past the size. Nothing is handed out unless the
  // answer holds exactly the bytes asked for.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  std::uint64_t m_offset = 0;
  std::uint64_t m_size = 0;
  std::string m_pathText;
  amazons3restfs_path_t m_path;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> m_client;
};

class amazons3restfs_file_wstream_t : public file_wstream_t {
 public:
  // Every member, the constructor first, throws exc::CNotImplExc.
  amazons3restfs_file_wstream_t(const std::string& path, std::uint64_t fileLength);

  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override;
  void Flush() override;
  void Close(const finalize_arg_t& finalizeArg) override;
};

}  // namespace fslib::amazons3restfs
