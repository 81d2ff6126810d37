// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacierfs/glacierfs_file_streams.h"

#include <algorithm>
#include <cstring>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_client_registry.h"
#include "cloud/glacier/glacier_multipart_upload.h"
#include "cloud/s3/s3_client_registry.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/cout_multiplexor.h"

namespace fslib::amazon_glacier_restfs {

namespace {

namespace glacier = amazon_rest::glacier;

// Reads the output of a Glacier retrieval job by byte ranges, and writes an archive as a multipart
// upload. The write stream gathers bytes into parts of m_partSize and starts the upload of full
// parts without waiting, keeping their tasks in m_pending in start order. A part's error therefore
// comes up later, in a Write that waits for room, in Flush or in Close. A failed Write or Flush
// sets m_failed; from then on no new part is started, and Close aborts the upload instead of
// completing it.
constexpr std::uint64_t kMinBufferLimit = 268435456;
// WriteZeroes sends its zeroes in pieces of this size.
constexpr std::uint64_t kZeroChunk = 1048576;

std::shared_ptr<glacier::CAmazonGlacierRestApiClient> MakeClient(const amazon_glacier_restfs_path_t& path) {
  return glacier::GetGlacierClientRegistry().CreateClient(path.client_id);
}

}  // namespace

// Opening asks the service for the job once and keeps the archive size from it, which GetSize()
// and Read() use from then on. The inner try adds a line of its own, so an error tells a failed
// size query from other failures to open.
amazon_glacier_restfs_file_rstream_t::amazon_glacier_restfs_file_rstream_t(const std::string& path) : m_pathText(path) {
  try {
    m_path = ParseAmazonGlacierRestApiPath(path, false);
    if (m_path.type != EAmazonGlacierPathType::download)
      throw exc::runtime_exc_t("Incorrect path type (expected 'download')");
    m_client = MakeClient(m_path);
    try {
      const glacier::SJobInfo job = m_client->DescribeJob(m_path.vault_name, m_path.target_id).get();
      if (!job.ArchiveSizeInBytes) throw exc::runtime_exc_t("Service response does not contain archive size");
      m_size = glacier::GetOptionalValue(job.ArchiveSizeInBytes);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to get file size from Amazon Glacier Rest API stream. Path: [%1]", path, e);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open Amazon Glacier Rest API read stream. Path: [%1]", path, e);
  }
}

amazon_glacier_restfs_file_rstream_t::~amazon_glacier_restfs_file_rstream_t() = default;

std::string amazon_glacier_restfs_file_rstream_t::GetPath() const { return m_pathText; }

std::uint64_t amazon_glacier_restfs_file_rstream_t::GetSize() { return m_size; }

// Makes no request and accepts an offset past the end; a Read from there returns 0.
std::uint64_t amazon_glacier_restfs_file_rstream_t::SeekTo(std::uint64_t offset) {
  m_offset = offset;
  return m_offset;
}

std::uint64_t amazon_glacier_restfs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  // A request of length 0 would ask for all the rest of the output, and one
  // past the end would fetch bytes only to fail.
  if (size == 0 || m_offset >= m_size) return 0;
  // Cuts the request at the end of the archive: with a size of 100 and an offset of 90, a read of
  // 20 asks for 10 bytes and returns 10.
  const std::uint64_t wanted = std::min(size, m_size - m_offset);
  const glacier::SArchiveData data =
      m_client->GetArchiveJobOutput(m_path.vault_name, m_path.target_id, m_offset, wanted).get();
  if (data.Data.size() != wanted)
    throw exc::runtime_exc_t("Retrivied data size is incorrect: [%1], expected [%2]", util::to_str(data.Data.size()),
                             util::to_str(wanted));
  if (data.Offset != m_offset)
    throw exc::runtime_exc_t("Retrivied data starts at [%1], expected [%2]", util::to_str(data.Offset),
                             util::to_str(m_offset));
  std::memcpy(buffer, data.Data.data(), data.Data.size());
  // The offset moves only after both checks have passed, so after a failed read it still points at
  // the same bytes.
  m_offset += wanted;
  return wanted;
}

void amazon_glacier_restfs_file_rstream_t::Close() {}

amazon_glacier_restfs_file_wstream_t::amazon_glacier_restfs_file_wstream_t(const std::string& path,
                                                                           std::uint64_t expectedSize)
    : m_pathText(path) {
  m_path = ParseAmazonGlacierRestApiPath(path, false);
  try {
    if (m_path.type != EAmazonGlacierPathType::upload)
      throw exc::runtime_exc_t("Incorrect path type (expected 'upload')");
    // Converted before the upload is started; CloseUpload registers the finished archive's id
    // under this GUID.
    m_targetGuid = util::astr_to_guid(m_path.target_id);
    m_console = amazon_rest::GetAmazonRestApiEnvironmentContext().GetCoutMultiplexor();
    m_progressPrefix = m_path.progress_prefix;
    m_client = MakeClient(m_path);
    m_partSize = glacier::CalcPartSize(expectedSize);
    // The upload gets a bare pointer, so m_client has to stay set for as long as the upload lives.
    m_upload = std::make_unique<glacier::CAmazonGlacierRestApiMultipartUpload>(m_path.vault_name, m_path.target_descr,
                                                                               m_partSize, m_client.get());
    if (!m_path.multipart_upload_id.empty()) {
      if (m_path.next_part < 0 || m_path.bytes_offset < 0)
        throw exc::runtime_exc_t("The resume point is negative: next part [%1], bytes offset [%2]",
                                 util::to_str(m_path.next_part), util::to_str(m_path.bytes_offset));
      // A resumed upload keeps the part size it has, so the value returned here replaces the one
      // worked out from expectedSize. The offset check and the buffer sizes below depend on it.
      m_partSize = m_upload->Resume(m_path.multipart_upload_id, static_cast<std::uint64_t>(m_path.next_part)).get();
      // The bytes offset must be where the resumed part starts, or parts
      // would land at other places than the bytes written to them.
      if (static_cast<std::uint64_t>(m_path.bytes_offset) != static_cast<std::uint64_t>(m_path.next_part) * m_partSize)
        throw exc::runtime_exc_t("The bytes offset [%1] is not where part [%2] of [%3] bytes starts",
                                 util::to_str(m_path.bytes_offset), util::to_str(m_path.next_part),
                                 util::to_str(m_partSize));
      m_offset = static_cast<std::uint64_t>(m_path.bytes_offset);
      m_uploadId = m_path.multipart_upload_id;
    } else {
      m_uploadId = m_upload->Init().get().MultipartUploadId;
    }
    // Room for at least two parts, and never under kMinBufferLimit: parts of 4194304 bytes give a
    // limit of 268435456, parts of 1073741824 bytes give 2147483648. It has to follow Resume(),
    // which can change m_partSize.
    m_bufferLimit = std::max(2 * m_partSize, kMinBufferLimit);
    m_currentPart.reserve(m_partSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open Amazon Glacier Rest API write stream. Path: [%1]", path, e);
  }
}

// Destroying a stream that was not closed closes it here, which completes the upload if nothing
// had failed. Errors are logged, as an exception leaving a destructor would end the program.
amazon_glacier_restfs_file_wstream_t::~amazon_glacier_restfs_file_wstream_t() {
  try {
    Close(nullptr);
  } catch (const std::exception& e) {
    logging::channels::aws().error_exc("At ~amazon_glacier_restfs_file_wstream_t()", e);
  }
  // Part continuations refer to this stream and its upload; their failures
  // were reported or no longer matter.
  auto waitQuietly = [](pplx::task<void>& task) {
    try {
      task.wait();
    } catch (...) {
    }
  };
  for (pplx::task<void>& task : m_pending) waitQuietly(task);
  for (pplx::task<void>& task : m_abandoned) waitQuietly(task);
}

// Accepts only the current offset, as parts are sent in sequence. On a resumed stream that is the
// resume offset at first, not 0.
std::uint64_t amazon_glacier_restfs_file_wstream_t::Seek(std::uint64_t offset) {
  if (offset != m_offset)
    throw exc::runtime_exc_t(
        "Seek is not supported for Amazon Glacier Rest API stream. Seek offset: [%1], current offset: [%2]",
        util::to_str(offset), util::to_str(m_offset));
  return m_offset;
}

// The failure is tested before the closed state, so a stream that is both reports the failure.
void amazon_glacier_restfs_file_wstream_t::ThrowIfFailed(const char* operation) const {
  if (m_failed)
    throw exc::runtime_exc_t("The upload failed earlier and was given up; nothing more is %1.", std::string(operation));
  if (m_closed) throw exc::runtime_exc_t("The stream is closed.");
}

// Copies the data, so the caller may reuse the buffer at once, but returning does not mean the
// bytes have reached the service. With parts of 4 MiB, a first write of 10 MiB starts two uploads
// and keeps 2 MiB in m_currentPart.
std::uint64_t amazon_glacier_restfs_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  const std::uint64_t offsetBefore = m_offset;
  try {
    ThrowIfFailed("written");
    // Runs before the new bytes are copied, and is also where the error of an earlier part can
    // surface.
    WaitForBufferRoom();
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t left = size;
    while (left > 0) {
      if (m_currentPart.size() >= m_partSize)
        throw exc::runtime_exc_t("Logic error: invalid size of current part = [%1], expected less than [%2]",
                                 util::to_str(m_currentPart.size()), util::to_str(m_partSize));
      const std::uint64_t piece = std::min(left, m_partSize - m_currentPart.size());
      m_currentPart.insert(m_currentPart.end(), data, data + piece);
      data += piece;
      left -= piece;
      if (m_currentPart.size() == m_partSize) {
        m_fullParts.push_back(std::move(m_currentPart));
        // A moved-from vector has no defined content, so a fresh one is put in its place before
        // the next bytes are added.
        m_currentPart = std::vector<std::uint8_t>();
        m_currentPart.reserve(m_partSize);
      }
    }
    UploadQueuedParts(false);
    m_offset += size;
    return size;
  } catch (const std::exception& e) {
    // Some of the bytes may already be queued or sent at this point, so the write cannot be
    // repeated; the flag ends the upload.
    m_failed = true;
    exc::rethrow_with_trace(
        "Failed to write data into Amazon Glacier Rest API stream. Data size: [%1], current offset: [%2]",
        util::to_str(size), util::to_str(offsetBefore), e);
  }
}

std::uint64_t amazon_glacier_restfs_file_wstream_t::WriteZeroes(std::uint64_t size) {
  if (size == 0) return 0;
  // One buffer serves all pieces: 2.5 MiB of zeroes go out as writes of 1 MiB, 1 MiB and 0.5 MiB
  // from the same memory.
  const std::vector<std::uint8_t> zeroes(std::min(size, kZeroChunk), 0);
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t piece = std::min(left, kZeroChunk);
    Write(zeroes.data(), piece);
    left -= piece;
  }
  return size;
}

std::string amazon_glacier_restfs_file_wstream_t::GetPath() const { return m_pathText; }

void amazon_glacier_restfs_file_wstream_t::WaitForBufferRoom() {
  try {
    while (!m_pending.empty() && m_upload->GetPendingBytes() >= m_bufferLimit) {
      pplx::task<void> oldest = m_pending.front();
      // Taken off the queue before get(), so a task that throws is not met again by a later wait.
      m_pending.pop_front();
      oldest.get();
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to wait for upload task to prevent buffer overflow in Amazon Glacier Rest API write stream. Path: [%1]",
        m_pathText, e);
  }
}

void amazon_glacier_restfs_file_wstream_t::DiscardParts() {
  m_currentPart = std::vector<std::uint8_t>();
  m_fullParts.clear();
  // Uploads that are already running cannot just be dropped, because their continuations use this
  // stream. They move to m_abandoned, where the destructor waits for them and ignores their
  // results.
  for (pplx::task<void>& task : m_pending) m_abandoned.push_back(std::move(task));
  m_pending.clear();
}

void amazon_glacier_restfs_file_wstream_t::UploadQueuedParts(bool final) {
  if (m_failed) return DiscardParts();
  while (!m_fullParts.empty()) {
    std::vector<std::uint8_t> part = std::move(m_fullParts.front());
    m_fullParts.pop_front();
    StartPartUpload(std::move(part));
  }
  // Glacier lets only the last part of an upload be shorter than the part size, so the remainder
  // is sent on closing and at no other time.
  if (final && !m_currentPart.empty()) {
    StartPartUpload(std::move(m_currentPart));
    m_currentPart = std::vector<std::uint8_t>();
  }
}

void amazon_glacier_restfs_file_wstream_t::StartPartUpload(std::vector<std::uint8_t>&& part) {
  // The continuation takes the result by value, so pplx skips it when the upload fails and passes
  // the exception on to the task stored here. No position is handed over, so parts have to be
  // started in stream order.
  m_pending.push_back(
      m_upload->UploadPart(std::move(part)).then([this](const glacier::SUploadPartResult&) { OnPartUploaded(); }));
}

void amazon_glacier_restfs_file_wstream_t::OnPartUploaded() {
  const auto [parts, bytes] = m_upload->GetContiguousParts();
  {
    std::lock_guard guard(m_lock);
    // Parts can finish out of order and at the same time. If the first and third are done, the
    // unbroken run is 1; when the second arrives it becomes 3. Comparing and storing under one
    // lock means that a count is reported at most once and a late part that adds nothing stays
    // silent.
    if (parts <= m_reportedParts) return;
    m_reportedParts = parts;
  }
  m_console->WriteAsyncNotification(
      m_progressPrefix + util::to_str(bytes) + "/" + util::to_str(parts) + "/" + m_uploadId, io::kConsoleNotification);
}

void amazon_glacier_restfs_file_wstream_t::WaitForPendingParts() {
  while (!m_pending.empty()) {
    pplx::task<void> oldest = m_pending.front();
    m_pending.pop_front();
    oldest.get();
  }
}

// Waits for full parts only; the bytes of an unfinished part stay in m_currentPart, so a flush
// does not mean that everything written has reached the service.
void amazon_glacier_restfs_file_wstream_t::Flush() {
  try {
    ThrowIfFailed("flushed");
    UploadQueuedParts(false);
    WaitForPendingParts();
  } catch (const std::exception& e) {
    m_failed = true;
    exc::rethrow_with_trace("Failed to flush Amazon Glacier Rest API write stream. Path: [%1]", m_pathText, e);
  }
}

void amazon_glacier_restfs_file_wstream_t::CloseUpload() {
  std::exception_ptr failure;
  if (!m_failed) {
    try {
      UploadQueuedParts(true);
      // Complete() must not run before each part has arrived, and this wait also brings up their
      // errors.
      WaitForPendingParts();
      if (m_offset == 0) throw exc::runtime_exc_t("No data was written: a Glacier archive holds at least one byte.");
    } catch (...) {
      m_failed = true;
      failure = std::current_exception();
    }
  }
  if (!m_failed) {
    const glacier::SMultipartUploadResult result = m_upload->Complete().get();
    // Done only after Complete() has returned, as the archive id comes with its result.
    glacier::GetGlacierClientRegistry().RegisterArchiveIdByUploadId(m_targetGuid, result.ArchiveId);
    return;
  }
  DiscardParts();
  try {
    m_upload->Abort().get();
  } catch (const std::exception& e) {
    // The upload stays active; its destructor tries the abort once more.
    logging::channels::aws().error_exc("Failed to abort the Amazon Glacier upload [%1]", m_uploadId, e);
  }
  // An error found during this close is passed on with its own cause. One that an earlier Write or
  // Flush has already thrown gets the general message below, so closing a failed stream still
  // throws and cannot pass for success.
  if (failure) std::rethrow_exception(failure);
  throw exc::runtime_exc_t("The upload failed earlier and was aborted; no archive was made.");
}

void amazon_glacier_restfs_file_wstream_t::Close(const finalize_arg_t&) {
  if (m_closed) return;
  // Set before the work starts, so a second Close, or the destructor after a Close that threw,
  // returns at once and does not complete or abort the upload again.
  m_closed = true;
  try {
    CloseUpload();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to close Amazon Glacier Rest API write stream. Path: [%1]", m_pathText, e);
  }
}

}  // namespace fslib::amazon_glacier_restfs
