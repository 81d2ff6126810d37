// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxtasks.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/s3/task_container.h"
#include "cloud/s3disk/part_buffer_pool.h"
#include "cloud/s3disk/s3_multipart_upload.h"

namespace amazon_rest::s3 {
class CAmazonS3RestApiClient;
}

namespace disklib::amazon_s3 {

// Largest object the service stores.
inline constexpr std::uint64_t kMaxS3ObjectSize = 0x50000000000ull;  // 5 TiB
inline constexpr std::uint64_t kMinS3PartSize = 0x2000000ull;        // 32 MiB
inline constexpr std::uint64_t kMaxS3PartCount = 10000;
// The pool's buffers together hold at least this much plus one byte.
inline constexpr std::uint64_t kS3InFlightBytes = 0x0FFFFFFFull;

// Part size and pool size for an expected object size (0: unknown).
struct s3_part_plan_t {
  std::uint64_t partSize = 0;
  std::uint64_t concurrentParts = 0;
};
// Refuses a hint above 5 TiB.
s3_part_plan_t PlanS3Parts(std::uint64_t sizeHint, std::uint64_t minParts);

// Appends of data and runs of zeros that become one object through a
// multipart upload opened by the constructor. Data fills part buffers from a
// bounded pool, each full one sent as a part while the writer goes on; whole
// parts of zeros are copied on the server from a template object of one part
// of zeros, uploaded once beside the target and deleted with the stream.
// Finish completes the upload, which is when the object appears or replaces
// the old one; a broken stream, or one destroyed unfinished, aborts it.
// One writer thread calls the operations; uploads end on the scheduler's
// threads and meet the writer only in the pool and the upload's results.
class CAmazonS3RestApiWriteStream {
 public:
  CAmazonS3RestApiWriteStream(std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client, std::string bucket,
                              std::string key, std::uint64_t sizeHint);
  ~CAmazonS3RestApiWriteStream();
  CAmazonS3RestApiWriteStream(const CAmazonS3RestApiWriteStream&) = delete;
  CAmazonS3RestApiWriteStream& operator=(const CAmazonS3RestApiWriteStream&) = delete;

  // Without a source, `size` zero bytes go through the part buffer.
  void Write(const void* source, std::uint64_t size);
  void WriteZeros(std::uint64_t size);
  // Waits for the parts already sent; the one being filled stays.
  void Flush();
  // Sends the last part and completes the upload, or aborts a broken one.
  // Acts once.
  void Finish();

  std::uint64_t GetPartSize() const { return m_partSize; }
  std::uint64_t GetConcurrentParts() const { return m_concurrentParts; }
  std::uint64_t GetOffset() const { return m_offset; }
  // Bytes in the part being filled, not yet sent.
  std::uint64_t GetBufferedBytes() const;
  const std::string& GetTemplateKey() const { return m_templateKey; }
  bool IsBroken() const { return m_broken; }
  std::string GetUploadId() const { return m_upload.GetUploadId(); }

 private:
  using buffer_t = CPartBufferPool::buffer_t;

  void CheckState() const;
  // Refuses an append the object's parts cannot hold.
  void CheckRoom(std::uint64_t size) const;
  void Append(const void* source, std::uint64_t size);
  buffer_t& GetCurrentPartBuffer();
  void SendCurrentPart();
  void WaitForUploadTask();
  void CollectDoneTasks();
  void WaitForAllTasks();
  void PrepareZeroedTemplate();
  void RemoveZeroedTemplate() noexcept;
  void ClearTasksSafe() noexcept;

  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> m_client;
  const std::string m_bucket;
  const std::string m_key;
  const std::string m_templateKey;
  const std::string m_logSuffix;
  std::uint64_t m_partSize = 0;
  std::uint64_t m_concurrentParts = 0;
  std::uint64_t m_copyTaskLimit = 0;
  CAmazonS3RestApiMultipartUpload m_upload;
  std::uint64_t m_offset = 0;
  // Shared with the continuations that give buffers back.
  std::shared_ptr<CPartBufferPool> m_pool;
  buffer_t m_current;
  // Declared after the upload and the pool: destroyed first, it waits for
  // every task still listed.
  pplx_utils::STaskContainer<void> m_tasks;
  bool m_broken = false;
  bool m_closed = false;
  bool m_templatePrepared = false;
};

}  // namespace disklib::amazon_s3
