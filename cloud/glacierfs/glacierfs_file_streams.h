// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Streams of the Glacier back-end: a reader of a finished retrieval job's
// output, and a writer that uploads a new archive in parts while the caller
// goes on writing.

#include <pplx/pplxtasks.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/glacierfs/glacierfs_path.h"
#include "core/util/guid.h"
#include "fs/file_streams.h"

namespace amazon_rest::glacier {
class CAmazonGlacierRestApiClient;
class CAmazonGlacierRestApiMultipartUpload;
}  // namespace amazon_rest::glacier
namespace io {
class CCoutMultiplexor;
}

namespace fslib::amazon_glacier_restfs {

class amazon_glacier_restfs_file_rstream_t : public file_rstream_t {
 public:
  // A download path; the size comes from one job description.
  explicit amazon_glacier_restfs_file_rstream_t(const std::string& path);
  ~amazon_glacier_restfs_file_rstream_t() override;

  std::string GetPath() const override;
  std::uint64_t GetSize() override;
  // Any offset is accepted.
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // One ranged job-output request for the bytes up to the size; 0 without a
  // request for length 0 and at or past the size. Nothing is handed out
  // unless the answer holds exactly the range asked for.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  std::uint64_t m_offset = 0;
  std::uint64_t m_size = 0;
  std::string m_pathText;
  amazon_glacier_restfs_path_t m_path;
  std::shared_ptr<amazon_rest::glacier::CAmazonGlacierRestApiClient> m_client;
};

// Writes an upload path's archive as a multipart upload: parts of one size
// go up in the background, at most a buffer limit of them in flight; after
// every part that extends the run of finished parts from the start, the
// console gets prefix + "<bytes>/<parts>/<upload id>", the values that
// resume the upload. Close completes the upload and records the archive id
// under the path's target GUID. Once a write, flush or close has failed,
// every later one throws and the upload is aborted, never completed.
class amazon_glacier_restfs_file_wstream_t : public file_wstream_t {
 public:
  amazon_glacier_restfs_file_wstream_t(const std::string& path, std::uint64_t expectedSize);
  ~amazon_glacier_restfs_file_wstream_t() override;

  // Only to the current offset.
  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override;
  // Waits for every started part; the partial part stays in memory.
  void Flush() override;
  void Close(const finalize_arg_t& finalizeArg) override;

  std::uint64_t GetPartSize() const { return m_partSize; }
  std::uint64_t GetBufferLimit() const { return m_bufferLimit; }

 private:
  void WaitForBufferRoom();
  void UploadQueuedParts(bool final);
  void StartPartUpload(std::vector<std::uint8_t>&& part);
  void OnPartUploaded();
  void WaitForPendingParts();
  void DiscardParts();
  void ThrowIfFailed(const char* operation) const;
  void CloseUpload();

  std::string m_pathText;
  amazon_glacier_restfs_path_t m_path;
  std::shared_ptr<io::CCoutMultiplexor> m_console;
  std::string m_progressPrefix;
  std::string m_uploadId;
  util::guid_t m_targetGuid;
  std::uint64_t m_partSize = 0;
  std::uint64_t m_bufferLimit = 0;
  std::vector<std::uint8_t> m_currentPart;
  std::deque<std::vector<std::uint8_t>> m_fullParts;
  std::uint64_t m_offset = 0;
  std::shared_ptr<amazon_rest::glacier::CAmazonGlacierRestApiClient> m_client;
  std::unique_ptr<amazon_rest::glacier::CAmazonGlacierRestApiMultipartUpload> m_upload;
  std::deque<pplx::task<void>> m_pending;
  // Parts dropped from m_pending without a wait: the stream must outlive them.
  std::vector<pplx::task<void>> m_abandoned;
  bool m_failed = false;
  bool m_closed = false;
  std::uint64_t m_reportedParts = 0;
  std::recursive_mutex m_lock;
};

}  // namespace fslib::amazon_glacier_restfs
