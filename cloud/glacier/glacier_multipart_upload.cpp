// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_multipart_upload.h"

#include <algorithm>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier_tree_hash.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace amazon_rest::glacier {

namespace {

// The parts from the start that follow each other without a gap, each
// holding at least one byte: their count and the end of the last one.
std::pair<std::uint64_t, std::uint64_t> CountContiguous(const std::vector<SPartInfo>& parts) {
  std::uint64_t count = 0;
  std::uint64_t end = 0;
  for (const SPartInfo& part : parts) {
    // The walk relies on the list being in offset order. Sizes 4, 4, 2 at offsets 0, 4, 8 give {3,
    // 10}; with the second part at 8 instead, the first one alone counts and the result is {1, 4}.
    // A zero size also stands for a slot that UploadPart made ahead of its answer, so the run ends
    // there.
    if (part.Size == 0 || part.Offset != end) break;
    ++count;
    end += part.Size;
  }
  return {count, end};
}

}  // namespace

CAmazonGlacierRestApiMultipartUpload::CAmazonGlacierRestApiMultipartUpload(std::string vaultName,
                                                                           std::string archiveDescription,
                                                                           std::uint64_t partSize,
                                                                           const CAmazonGlacierRestApiClient* client)
    : m_client(client),
      m_vaultName(std::move(vaultName)),
      m_archiveDescription(std::move(archiveDescription)),
      m_partSize(partSize) {}

// Acts only on an upload that Init or Resume started and that neither Complete nor Abort has
// ended. The wait keeps the members alive until Abort's continuation, which writes m_finished, has
// run. A failure is logged, because an exception leaving a destructor ends the process.
CAmazonGlacierRestApiMultipartUpload::~CAmazonGlacierRestApiMultipartUpload() {
  if (!m_initialized || m_finished) return;
  try {
    Abort().wait();
  } catch (const std::exception& e) {
    logging::channels::aws().error_exc("At ~CAmazonGlacierRestApiMultipartUpload()", e);
  }
}

// Guards UploadPart, Complete and Abort. Both flags are atomic, so no lock is taken. m_finished is
// set only after the service accepted a completion or an abort, so an upload whose Complete failed
// still passes and can be completed again or aborted.
void CAmazonGlacierRestApiMultipartUpload::CheckActive() const {
  if (!m_initialized) throw exc::runtime_exc_t("Multipart upload is not yet initialized");
  if (m_finished) throw exc::runtime_exc_t("Multipart upload is already finished");
}

std::string CAmazonGlacierRestApiMultipartUpload::GetUploadId() {
  std::lock_guard guard(m_lock);
  return m_uploadId;
}

// Until the returned task is done, CheckActive still refuses parts, so the caller waits for it
// before UploadPart. A failed request leaves m_initialized false, and Init may then be called
// again.
pplx::task<SMultipartUploadInitResult> CAmazonGlacierRestApiMultipartUpload::Init() {
  if (m_initialized) throw exc::runtime_exc_t("Multipart upload is already initialized");
  return m_client->MultipartUploadInit(m_vaultName, m_partSize, m_archiveDescription)
      .then([this](SMultipartUploadInitResult result) {
        {
          std::lock_guard guard(m_lock);
          m_uploadId = result.MultipartUploadId;
        }
        // Set after the id is stored, so that a thread that passes CheckActive finds the id in
        // place.
        m_initialized = true;
        return result;
      });
}

// Unlike Init, this marks the upload active before the service has answered. The part size and the
// kept parts are settled only in the continuation, so the caller must wait for the task before
// sending a part.
pplx::task<std::uint64_t> CAmazonGlacierRestApiMultipartUpload::Resume(const std::string& uploadId,
                                                                       std::uint64_t nextPart) {
  if (m_initialized) throw exc::runtime_exc_t("Multipart upload is already initialized");
  {
    std::lock_guard guard(m_lock);
    m_uploadId = uploadId;
    m_nextPartIndex = nextPart;
  }
  m_initialized = true;
  return m_client->MultipartUploadGetPartsList(m_vaultName, uploadId)
      .then([this, nextPart](SMultipartUploadPartsList listed) {
        // CountContiguous stops at the first offset that does not fit, and m_parts is indexed by
        // part number; both need offset order.
        std::sort(listed.Parts.begin(), listed.Parts.end(),
                  [](const SPartInfo& a, const SPartInfo& b) { return a.Offset < b.Offset; });
        const std::uint64_t count = CountContiguous(listed.Parts).first;
        // With stored parts of size 4 at offsets 0, 4 and 12 the count is 2: resuming from part 2
        // or lower is accepted, from part 3 refused, since part 2 is the one absent.
        if (count < nextPart)
          throw exc::runtime_exc_t(
              "Only %1 parts were uploaded, so upload should be resumed from part number %2 (at most), but specified "
              "number is %3",
              util::to_str(count), util::to_str(count), util::to_str(nextPart));
        std::lock_guard guard(m_lock);
        // Only the last part may be shorter than the others, so the size is read from the part
        // with the lowest offset. With no stored part the size given to the constructor stays.
        if (!listed.Parts.empty()) m_partSize = listed.Parts.front().Size;
        // Stored parts from nextPart on may hold other bytes than the ones
        // about to be sent: they are sent again, never completed from.
        listed.Parts.resize(nextPart);
        m_parts = std::move(listed.Parts);
        // An atomic cannot be copied, so load() gives the lambda a plain integer to return.
        return m_partSize.load();
      });
}

// The index is read under one lock and advanced under another, with the request built in between,
// so calls must not overlap: two at once could take the same index. Continuations of earlier parts
// may run meanwhile.
pplx::task<SUploadPartResult> CAmazonGlacierRestApiMultipartUpload::UploadPart(std::vector<std::uint8_t>&& data) {
  CheckActive();
  const std::uint64_t partSize = m_partSize;
  if (data.size() > partSize)
    throw exc::runtime_exc_t("Uploading part size must be equal to specified size (%1) or less for the last part",
                             util::to_str(partSize));
  std::uint64_t index = 0;
  std::string uploadId;
  {
    std::lock_guard guard(m_lock);
    index = m_nextPartIndex;
    uploadId = m_uploadId;
  }
  // Built before the index is taken, so that a part refused on the
  // caller's thread (an empty one) leaves no gap in the numbering.
  pplx::task<SUploadPartResult> sent = m_client->UploadPart(m_vaultName, uploadId, index * partSize, std::move(data));
  {
    std::lock_guard guard(m_lock);
    // Index and pending bytes advance before the continuation is attached, so its subtraction
    // cannot come first and wrap the unsigned counter.
    ++m_nextPartIndex;
    // A short last part is counted at the full part size too; the continuation takes off the same
    // captured amount, which keeps the sum balanced.
    m_pendingBytes += partSize;
  }
  // A failed part stays counted as pending: the writer waits for its task
  // and meets the failure there.
  return sent.then([this, index, partSize](SUploadPartResult result) {
    std::lock_guard guard(m_lock);
    // Answers may arrive in any order. If part 2 is confirmed first, the list grows to three
    // entries, and slots 0 and 1 stay at size zero until their own answers fill them.
    if (m_parts.size() <= index) m_parts.resize(index + 1);
    m_parts[index] = SPartInfo{result.Size, result.Offset, result.TreeHash};
    m_pendingBytes -= partSize;
    return result;
  });
}

// The parts are checked and copied under the lock, which is released before the request is made.
// The caller should first wait for the tasks of all parts, as one still in flight counts as not
// confirmed.
pplx::task<SMultipartUploadResult> CAmazonGlacierRestApiMultipartUpload::Complete() {
  CheckActive();
  std::vector<SPartInfo> parts;
  std::string uploadId;
  {
    std::lock_guard guard(m_lock);
    if (m_nextPartIndex == 0) throw exc::runtime_exc_t("Unable to complete multipart upload: no part was uploaded");
    std::uint64_t end = 0;
    for (std::uint64_t index = 0; index < m_nextPartIndex; ++index) {
      // The bounds test comes first because the answer for the highest index may not have grown
      // the list yet. A failed part is caught here as well, by its missing entry or its zero size.
      if (index >= m_parts.size() || m_parts[index].Size == 0 || m_parts[index].TreeHash.size() != kTreeHashDigestSize)
        throw exc::runtime_exc_t("Unable to complete multipart upload: part %1 is not confirmed", util::to_str(index));
      // A short part is allowed only at the end. With part size 8 and parts of 8, 5 and 8 bytes,
      // the offsets are 0, 8 and 16, but the second part ends at 13, so the third is refused.
      if (m_parts[index].Offset != end)
        throw exc::runtime_exc_t("Unable to complete multipart upload: part %1 does not follow the part before it",
                                 util::to_str(index));
      end += m_parts[index].Size;
    }
    parts.assign(m_parts.begin(), m_parts.begin() + static_cast<std::ptrdiff_t>(m_nextPartIndex));
    uploadId = m_uploadId;
  }
  return m_client->MultipartUploadComplete(m_vaultName, uploadId, SMultipartUploadArchiveInfo::FromParts(parts))
      .then([this](SMultipartUploadResult result) {
        // This continuation runs only when the request succeeded; after a failure the upload stays
        // active and the destructor will abort it.
        m_finished = true;
        return result;
      });
}

pplx::task<void> CAmazonGlacierRestApiMultipartUpload::Abort() {
  CheckActive();
  return m_client->MultipartUploadAbort(m_vaultName, GetUploadId()).then([this] { m_finished = true; });
}

std::uint64_t CAmazonGlacierRestApiMultipartUpload::GetPendingBytes() {
  std::lock_guard guard(m_lock);
  return m_pendingBytes;
}

// m_parts is already ordered by part number, so no sort is needed. With parts 0, 1 and 3 of 8
// bytes confirmed, the result is {2, 16}; part 3 counts once part 2 is confirmed.
std::pair<std::uint64_t, std::uint64_t> CAmazonGlacierRestApiMultipartUpload::GetContiguousParts() {
  std::lock_guard guard(m_lock);
  return CountContiguous(m_parts);
}

}  // namespace amazon_rest::glacier
