// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxtasks.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/glacier/glacier_uploads.h"

namespace amazon_rest::glacier {

class CAmazonGlacierRestApiClient;

// One multipart upload of an archive into a vault: starts or resumes it,
// numbers and places the parts (several may be in flight), completes or
// aborts it. Destroying an active upload aborts it on the service. One
// caller drives it; part continuations run on the task library's threads.
class CAmazonGlacierRestApiMultipartUpload {
 public:
  // The client must outlive the upload.
  CAmazonGlacierRestApiMultipartUpload(std::string vaultName, std::string archiveDescription, std::uint64_t partSize,
                                       const CAmazonGlacierRestApiClient* client);
  ~CAmazonGlacierRestApiMultipartUpload();
  CAmazonGlacierRestApiMultipartUpload(const CAmazonGlacierRestApiMultipartUpload&) = delete;
  CAmazonGlacierRestApiMultipartUpload& operator=(const CAmazonGlacierRestApiMultipartUpload&) = delete;

  pplx::task<SMultipartUploadInitResult> Init();
  // Continues the upload from part nextPart; the task gives the part size
  // to use (that of the parts already stored, if any). Only the first
  // nextPart stored parts are kept: later ones are sent again.
  pplx::task<std::uint64_t> Resume(const std::string& uploadId, std::uint64_t nextPart);
  // At most the part size; the part goes to its index times the part size.
  pplx::task<SUploadPartResult> UploadPart(std::vector<std::uint8_t>&& data);
  // Completes from the parts sent so far, which must all be confirmed and
  // follow each other from offset 0; otherwise fails before sending.
  pplx::task<SMultipartUploadResult> Complete();
  pplx::task<void> Abort();
  void CheckActive() const;

  // The part size times the parts sent and not yet confirmed.
  std::uint64_t GetPendingBytes();
  // Count and byte length of the confirmed parts that follow each other
  // from offset 0.
  std::pair<std::uint64_t, std::uint64_t> GetContiguousParts();

  std::uint64_t GetPartSize() const { return m_partSize; }
  std::string GetUploadId();

 private:
  const CAmazonGlacierRestApiClient* m_client;
  std::recursive_mutex m_lock;
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_finished{false};
  std::string m_vaultName;
  std::string m_archiveDescription;
  std::string m_uploadId;
  std::atomic<std::uint64_t> m_partSize;
  std::uint64_t m_nextPartIndex = 0;
  std::uint64_t m_pendingBytes = 0;
  std::vector<SPartInfo> m_parts;
};

}  // namespace amazon_rest::glacier
