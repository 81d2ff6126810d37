// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3disk/s3_multipart_upload.h"

#include <utility>

#include "cloud/s3/s3_client.h"
#include "core/exc/exceptions.h"
#include "logging/exc_report.h"

namespace disklib::amazon_s3 {

using amazon_rest::s3::SMultipartUploadInit;
using amazon_rest::s3::SMultipartUploadResult;
using amazon_rest::s3::SUploadResult;

// Drives the requests of a multipart upload and keeps the state that ties them together. Init
// stores the upload id, TakePartNumber pairs it with the next number, and the continuation of a
// part files its result under the number it was sent with. Complete sends the gathered results in
// number order. The two flags change only in continuations of successful requests, so a failed
// Complete or Abort leaves the upload active.
CAmazonS3RestApiMultipartUpload::CAmazonS3RestApiMultipartUpload(amazon_rest::s3::CAmazonS3RestApiClient& client,
                                                                 std::string bucket, std::string key)
    : m_client(client), m_bucket(std::move(bucket)), m_key(std::move(key)) {}

CAmazonS3RestApiMultipartUpload::~CAmazonS3RestApiMultipartUpload() {
  try {
    // The abort is waited for because its continuation writes m_finished in this object. An
    // exception must stop here: one leaving a destructor ends the process.
    if (IsInitialized() && !IsFinished()) Abort().get();
  } catch (const std::exception& e) {
    logging::LogErrorWithException("At ~CAmazonS3RestApiMultipartUpload()", e);
  }
}

void CAmazonS3RestApiMultipartUpload::CheckActive() const {
  // TakePartNumber, Complete and Abort call this with the lock already held, so that the state
  // cannot change between the check and its use. This works because the mutex is recursive.
  const std::lock_guard guard(m_lock);
  if (!m_initialized) throw exc::runtime_exc_t("Multipart upload is not yet initialized");
  if (m_finished) throw exc::runtime_exc_t("Multipart upload is already finished");
}

std::string CAmazonS3RestApiMultipartUpload::GetUploadId() const {
  const std::lock_guard guard(m_lock);
  return m_uploadId;
}

bool CAmazonS3RestApiMultipartUpload::IsInitialized() const {
  const std::lock_guard guard(m_lock);
  return m_initialized;
}

bool CAmazonS3RestApiMultipartUpload::IsFinished() const {
  const std::lock_guard guard(m_lock);
  return m_finished;
}

pplx::task<SMultipartUploadInit> CAmazonS3RestApiMultipartUpload::Init() {
  {
    const std::lock_guard guard(m_lock);
    if (m_initialized) throw exc::runtime_exc_t("Multipart upload is already initialized");
    if (m_finished) throw exc::runtime_exc_t("Multipart upload is already finished");
  }
  // The id exists only after the reply, so the caller waits for this task before taking parts;
  // until then CheckActive throws.
  return m_client.MultipartUploadInit(m_bucket, m_key, amazon_rest::s3::EObjectStorageClass::Standard)
      .then([this](const SMultipartUploadInit& result) {
        const std::lock_guard guard(m_lock);
        m_uploadId = result.UploadId;
        m_initialized = true;
        return result;
      });
}

void CAmazonS3RestApiMultipartUpload::StoreResult(const SUploadResult& result, std::uint64_t partNumber) {
  const std::lock_guard guard(m_lock);
  // Parts may end in any order. If part 3 ends first, the list grows to three entries, and the
  // first two stay default-constructed until parts 1 and 2 arrive.
  if (m_parts.size() < partNumber) m_parts.resize(static_cast<std::size_t>(partNumber));
  m_parts[static_cast<std::size_t>(partNumber - 1)] = result;
}

std::pair<std::uint64_t, std::string> CAmazonS3RestApiMultipartUpload::TakePartNumber() {
  const std::lock_guard guard(m_lock);
  CheckActive();
  // The number is spent even when the request that uses it fails, and Complete then refuses the
  // upload.
  return {m_nextPartNumber++, m_uploadId};
}

pplx::task<SUploadResult> CAmazonS3RestApiMultipartUpload::UploadPart(buffer_t buffer) {
  const auto [taken, uploadId] = TakePartNumber();
  // A plain copy for the lambda below, as a structured binding cannot be captured before C++20.
  const std::uint64_t partNumber = taken;
  return m_client.UploadPart(m_bucket, m_key, uploadId, partNumber, std::move(buffer))
      .then([this, partNumber](const SUploadResult& result) {
        StoreResult(result, partNumber);
        return result;
      });
}

pplx::task<SUploadResult> CAmazonS3RestApiMultipartUpload::UploadPartCopy(const std::string& sourceBucket,
                                                                         const std::string& sourceKey,
                                                                         std::uint64_t size) {
  // A size of 0 would ask the client for the whole source. Refused before a
  // part number is taken: a number without a part fails the completion.
  if (size == 0) throw exc::runtime_exc_t("UploadPartCopy: a copied part cannot be empty");
  const auto [taken, uploadId] = TakePartNumber();
  const std::uint64_t partNumber = taken;
  return m_client.UploadPartCopy(m_bucket, m_key, uploadId, partNumber, sourceBucket, sourceKey, 0, size)
      .then([this, partNumber](const SUploadResult& result) {
        StoreResult(result, partNumber);
        return result;
      });
}

pplx::task<SMultipartUploadResult> CAmazonS3RestApiMultipartUpload::Complete() {
  const std::lock_guard guard(m_lock);
  CheckActive();
  // A part without its result would leave a hole in the object.
  for (std::size_t i = 0; i < m_parts.size(); ++i) {
    if (m_parts[i].PartNumber != i + 1)
      throw exc::runtime_exc_t("Multipart upload part %1 has no upload result", std::to_string(i + 1));
  }
  // The loop cannot see parts missing at the end. With parts 1 to 3 taken, m_nextPartNumber is 4;
  // if result 3 never came, the list has two entries, and 2 + 1 differs from 4, so part 3 is
  // named.
  if (m_parts.size() + 1 != m_nextPartNumber)
    throw exc::runtime_exc_t("Multipart upload part %1 has no upload result", std::to_string(m_parts.size() + 1));
  amazon_rest::s3::SUploadResultList parts;
  parts.Parts = m_parts;
  return m_client.MultipartUploadFinish(m_bucket, m_key, m_uploadId, parts)
      .then([this](const SMultipartUploadResult& result) {
        const std::lock_guard guard(m_lock);
        m_finished = true;
        return result;
      });
}

pplx::task<void> CAmazonS3RestApiMultipartUpload::Abort() {
  const std::lock_guard guard(m_lock);
  // Throws at once, not through the task, when no upload is open; the destructor therefore asks
  // for the state first.
  CheckActive();
  return m_client.MultipartUploadAbort(m_bucket, m_key, m_uploadId).then([this]() {
    const std::lock_guard guard(m_lock);
    m_finished = true;
  });
}

}  // namespace disklib::amazon_s3
