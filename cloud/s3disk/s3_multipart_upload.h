// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxtasks.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/s3/s3_documents.h"
#include "cloud/s3/s3_listings.h"

namespace amazon_rest::s3 {
class CAmazonS3RestApiClient;
}

namespace disklib::amazon_s3 {

// One multipart upload of one object: created, initialized by Init, finished
// by Complete or Abort; only an initialized, unfinished upload takes parts.
// Part numbers are handed out in call order and the results kept by number.
// Continuations run on the task scheduler's threads and take the recursive
// mutex; every task this object returned must have ended before it is
// destroyed. An upload destroyed initialized and unfinished is aborted.
class CAmazonS3RestApiMultipartUpload {
 public:
  using buffer_t = std::shared_ptr<std::vector<char>>;

  CAmazonS3RestApiMultipartUpload(amazon_rest::s3::CAmazonS3RestApiClient& client, std::string bucket,
                                  std::string key);
  ~CAmazonS3RestApiMultipartUpload();
  CAmazonS3RestApiMultipartUpload(const CAmazonS3RestApiMultipartUpload&) = delete;
  CAmazonS3RestApiMultipartUpload& operator=(const CAmazonS3RestApiMultipartUpload&) = delete;

  pplx::task<amazon_rest::s3::SMultipartUploadInit> Init();
  // The caller keeps the buffer unchanged until the task ends.
  pplx::task<amazon_rest::s3::SUploadResult> UploadPart(buffer_t buffer);
  // The next part made on the server from bytes 0 to size - 1 of the source.
  pplx::task<amazon_rest::s3::SUploadResult> UploadPartCopy(const std::string& sourceBucket,
                                                            const std::string& sourceKey, std::uint64_t size);
  pplx::task<amazon_rest::s3::SMultipartUploadResult> Complete();
  pplx::task<void> Abort();
  void CheckActive() const;
  // The next part number and the upload's id, for an active upload.
  std::pair<std::uint64_t, std::string> TakePartNumber();

  std::string GetUploadId() const;
  bool IsInitialized() const;
  bool IsFinished() const;

 private:
  void StoreResult(const amazon_rest::s3::SUploadResult& result, std::uint64_t partNumber);

  amazon_rest::s3::CAmazonS3RestApiClient& m_client;
  mutable std::recursive_mutex m_lock;
  bool m_initialized = false;
  bool m_finished = false;
  const std::string m_bucket;
  const std::string m_key;
  std::string m_uploadId;
  std::uint64_t m_nextPartNumber = 1;
  std::vector<amazon_rest::s3::SUploadResult> m_parts;
};

}  // namespace disklib::amazon_s3
