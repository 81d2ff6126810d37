// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3disk/s3_write_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cloud/s3/s3_client.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/options/options.h"

namespace disklib::amazon_s3 {

namespace {

// Turns sequential writes into a multipart upload of equal parts, the last of which may be
// shorter. Write fills a current buffer from a pool, and a full buffer is sent as a part and goes
// back to the pool when the upload succeeds; when the pool has none to give, the writer waits.
// WriteZeros makes whole parts of zeros by server-side copies of a temporary template object. An
// error sets m_broken, which refuses further writes and makes Finish abort instead of complete.
// The destructor aborts a stream that was not finished, then waits for its tasks and removes the
// template.
constexpr char kTasksName[] = "CAmazonS3RestApiWriteStream::UploadTasks";

// The fresh guid gives each stream its own template, so two uploads of the same key do not delete
// each other's.
std::string MakeTemplateKey(const std::string& key) {
  return key + "_template_" + util::guid_to_astr(util::guid_t::create_new());
}

std::string MakeLogSuffix(const std::string& bucket, const std::string& key) {
  return util::str_format("Bucket: [%1], Object: [%2]", bucket, key);
}

}  // namespace

s3_part_plan_t PlanS3Parts(std::uint64_t sizeHint, std::uint64_t minParts) {
  if (sizeHint > kMaxS3ObjectSize) {
    throw exc::runtime_exc_t("Object is too large ([%1] bytes), Amazons S3 supports 5 TiB objects at most",
                             util::to_str(sizeHint));
  }
  s3_part_plan_t plan;
  // Rounded up, so that the parts can hold the whole hint. If the count limit were 10, a hint of
  // 95 bytes would give 104 / 10 = 10 bytes a part; rounding down to 9 would need 11 parts. Small
  // hints, and zero, get the minimum size.
  plan.partSize = std::max((sizeHint + kMaxS3PartCount - 1) / kMaxS3PartCount, kMinS3PartSize);
  // Larger parts mean fewer buffers. The + 1 leaves at least one when a single part exceeds
  // kS3InFlightBytes, and minParts can only raise the count.
  plan.concurrentParts = std::max(minParts, kS3InFlightBytes / plan.partSize + 1);
  return plan;
}

// The template key, log suffix and upload are built from members, because the parameters have been
// moved from; m_client, m_bucket and m_key must therefore be declared before them.
CAmazonS3RestApiWriteStream::CAmazonS3RestApiWriteStream(
    std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client, std::string bucket, std::string key,
    std::uint64_t sizeHint)
    : m_client(std::move(client)),
      m_bucket(std::move(bucket)),
      m_key(std::move(key)),
      m_templateKey(MakeTemplateKey(m_key)),
      m_logSuffix(MakeLogSuffix(m_bucket, m_key)),
      m_upload(*m_client, m_bucket, m_key),
      m_tasks(kTasksName, logging::channels::aws()) {
  try {
    const s3_part_plan_t plan = PlanS3Parts(sizeHint, CAgentOptions::Instance().GetS3MultipartUploadMinParts());
    m_partSize = plan.partSize;
    m_concurrentParts = plan.concurrentParts;
    // With a limit of zero, WriteZeros would wait for a task even when none is listed.
    m_copyTaskLimit = std::max<std::uint64_t>(CAgentOptions::Instance().GetS3ConcurrentTaskLimit(), 1);
    m_pool = std::make_shared<CPartBufferPool>(m_concurrentParts);
    logging::channels::aws().info(util::str_format(
        "[AmazonS3RestApiWriteStream] Uploading data, expected size hint: [%1], part size: [%2], concurrent parts: "
        "[%3]. %4",
        util::to_str(sizeHint), util::to_str(m_partSize), util::to_str(m_concurrentParts), m_logSuffix));
    m_upload.Init().get();
  } catch (const std::exception& e) {
    // An upload that opened is aborted as the upload member goes.
    exc::rethrow_with_trace("[AmazonS3RestApiWriteStream] Failed to open Amazon S3 Rest API write stream. %1",
                            m_logSuffix, e);
  }
}

CAmazonS3RestApiWriteStream::~CAmazonS3RestApiWriteStream() {
  if (!m_closed) {
    try {
      logging::channels::aws().warning(
          "[AmazonS3RestApiWriteStream] Stream was not finalized and so will be aborted. %1", m_logSuffix);
      // Sends Finish down its abort branch; without it a partly written object would be completed.
      m_broken = true;
      Finish();
    } catch (const std::exception& e) {
      logging::LogErrorWithException("At ~CAmazonS3RestApiWriteStream()", e);
    }
  }
  // The tasks must end first: their continuations use m_upload, and running copies still read the
  // template removed next.
  ClearTasksSafe();
  RemoveZeroedTemplate();
}

void CAmazonS3RestApiWriteStream::CheckState() const {
  if (m_closed) throw exc::runtime_exc_t("[AmazonS3RestApiWriteStream] Stream is already closed");
  if (m_broken) throw exc::runtime_exc_t("[AmazonS3RestApiWriteStream] Stream is broken");
}

void CAmazonS3RestApiWriteStream::CheckRoom(std::uint64_t size) const {
  // A damaged offset would otherwise cost thousands of server-side copies
  // before the part number runs out.
  const std::uint64_t limit = std::min(kMaxS3ObjectSize, m_partSize * kMaxS3PartCount);
  // Compared by subtraction, since m_offset + size could wrap; the first test keeps limit - size
  // from going below zero. With a limit of 100 and an offset of 90, 10 bytes pass and 11 throw.
  if (size > limit || m_offset > limit - size) {
    throw exc::runtime_exc_t(
        "[AmazonS3RestApiWriteStream] [%1] bytes at offset [%2] would make the object larger than [%3] bytes, the most "
        "its parts can hold",
        util::to_str(size), util::to_str(m_offset), util::to_str(limit));
  }
}

// Bytes accepted but not yet sent; zero right after a part goes out, because the buffer is given
// up with it.
std::uint64_t CAmazonS3RestApiWriteStream::GetBufferedBytes() const { return m_current ? m_current->size() : 0; }

void CAmazonS3RestApiWriteStream::Write(const void* source, std::uint64_t size) {
  try {
    CheckState();
    CheckRoom(size);
    Append(source, size);
  } catch (const std::exception& e) {
    // Also set when the size was refused: the data would have a hole if later writes went on.
    m_broken = true;
    exc::rethrow_with_trace(
        "[AmazonS3RestApiWriteStream] Failed to write data. Data size: [%1], current offset: [%2]. %3",
        util::to_str(size), util::to_str(m_offset), m_logSuffix, e);
  }
}

// A null source stands for zeros. With parts of 10 bytes and 7 already buffered, 15 bytes are
// split into 3, which fill and send the part, 10, which send another, and 2, which stay buffered.
void CAmazonS3RestApiWriteStream::Append(const void* source, std::uint64_t size) {
  const auto* from = static_cast<const char*>(source);
  std::uint64_t consumed = 0;
  while (consumed < size) {
    // Fetched anew on each turn, because SendCurrentPart empties the pointer this reference names.
    buffer_t& buffer = GetCurrentPartBuffer();
    const std::uint64_t n = std::min(size - consumed, m_partSize - buffer->size());
    if (from != nullptr) {
      buffer->insert(buffer->end(), from + consumed, from + consumed + n);
    } else {
      buffer->resize(buffer->size() + static_cast<std::size_t>(n), 0);
    }
    consumed += n;
    if (buffer->size() >= m_partSize) SendCurrentPart();
  }
  m_offset += size;
}

CAmazonS3RestApiWriteStream::buffer_t& CAmazonS3RestApiWriteStream::GetCurrentPartBuffer() {
  if (m_current) {
    if (m_current->size() >= m_partSize)
      throw exc::runtime_exc_t("[AmazonS3RestApiWriteStream] Logic error: current part buffer is already full");
    return m_current;
  }
  buffer_t buffer = m_pool->Acquire(m_partSize);
  // A loop, because the task that ended may be a server-side copy, which returns no buffer to the
  // pool.
  while (!buffer) {
    WaitForUploadTask();
    buffer = m_pool->Acquire(m_partSize);
  }
  m_current = std::move(buffer);
  return m_current;
}

void CAmazonS3RestApiWriteStream::SendCurrentPart() {
  // Nothing is left to send when the data ended exactly on a part boundary.
  if (!m_current || m_current->empty()) return;
  const std::uint64_t length = m_current->size();
  try {
    // Taken out of m_current first, so that later writes get another buffer and never change bytes
    // the request is reading.
    buffer_t buffer = std::move(m_current);
    m_current.reset();
    // Weak, so that a continuation running after the pool is gone just skips the return. The
    // captured buffer keeps the bytes alive meanwhile.
    std::weak_ptr<CPartBufferPool> pool = m_pool;
    // A failed upload skips the return: its buffer is not handed out while
    // the request may still be reading it.
    m_tasks.Tasks.push_back(
        m_upload.UploadPart(buffer).then([pool, buffer](const amazon_rest::s3::SUploadResult&) {
          if (auto alive = pool.lock()) alive->Release(buffer);
        }));
  } catch (const std::exception& e) {
    m_broken = true;
    exc::rethrow_with_trace(
        "[AmazonS3RestApiWriteStream] Failed to initiate sending of the current part buffer, part size [%1]. %2",
        util::to_str(length), m_logSuffix, e);
  }
}

void CAmazonS3RestApiWriteStream::CollectDoneTasks() { pplx_utils::RemoveDoneTasks(m_tasks.Tasks); }

void CAmazonS3RestApiWriteStream::WaitForUploadTask() {
  try {
    pplx_utils::WaitForAnySuccess(m_tasks.Tasks);
    CollectDoneTasks();
  } catch (const std::exception& e) {
    // The error belongs to a part sent earlier, not to the data being written now, but the object
    // can no longer be whole.
    m_broken = true;
    exc::rethrow_with_trace("[AmazonS3RestApiWriteStream] Failed to wait for upload task. %1", m_logSuffix, e);
  }
}

// A task's wait() rethrows its failure. Leaving the loop at the first one would return while later
// requests still run, and Finish would then abort too early.
void CAmazonS3RestApiWriteStream::WaitForAllTasks() {
  for (const pplx::task<void>& task : m_tasks.Tasks) {
    try {
      task.wait();
    } catch (...) {
      // Collected below, once every task has ended.
    }
  }
  CollectDoneTasks();
}

void CAmazonS3RestApiWriteStream::Flush() {
  try {
    // The partly filled buffer is not sent: S3 takes a part below its minimum size only as the
    // last one, so it waits for more data or for Finish.
    WaitForAllTasks();
  } catch (const std::exception& e) {
    m_broken = true;
    exc::rethrow_with_trace("[AmazonS3RestApiWriteStream] Failed to flush. %1", m_logSuffix, e);
  }
}

void CAmazonS3RestApiWriteStream::WriteZeros(std::uint64_t size) {
  try {
    CheckState();
    CheckRoom(size);
    PrepareZeroedTemplate();
    std::uint64_t rest = size;
    buffer_t& buffer = GetCurrentPartBuffer();
    // Buffered bytes must take their part number before any copy does, or the zeros would land
    // ahead of them. With parts of 10 bytes and 4 buffered, 33 zeros become 6 that fill the part,
    // two copies and 7 left in a new buffer.
    if (!buffer->empty()) {
      const std::uint64_t first = std::min(size, m_partSize - buffer->size());
      Append(nullptr, first);
      rest -= first;
    }
    // Copies use no buffer, so the pool does not hold them back; m_copyTaskLimit does, counting
    // listed data parts as well.
    while (rest >= m_partSize) {
      while (m_tasks.Tasks.size() >= m_copyTaskLimit) WaitForUploadTask();
      m_tasks.Tasks.push_back(
          m_upload.UploadPartCopy(m_bucket, m_templateKey, m_partSize).then([](const amazon_rest::s3::SUploadResult&) {
          }));
      rest -= m_partSize;
      // Copied parts bypass Append, which moves the offset for the other zeros.
      m_offset += m_partSize;
    }
    if (rest > 0) Append(nullptr, rest);
  } catch (const std::exception& e) {
    m_broken = true;
    exc::rethrow_with_trace(
        "[AmazonS3RestApiWriteStream] Failed to write zero-data. Data size: [%1], current offset: [%2], %3",
        util::to_str(size), util::to_str(m_offset), m_logSuffix, e);
  }
}

void CAmazonS3RestApiWriteStream::PrepareZeroedTemplate() {
  // The template is made at the first WriteZeros and reused for later gaps.
  if (m_templatePrepared) return;
  try {
    if (m_client->IsObjectExist(m_bucket, m_templateKey).get())
      m_client->DeleteObject(m_bucket, m_templateKey, "").get();
    // Exactly one part long, as each copy takes m_partSize bytes from its start.
    auto zeros = std::make_shared<cnt::array_t<char>>(static_cast<std::size_t>(m_partSize), 0);
    m_client->PutObject(m_bucket, m_templateKey, zeros, amazon_rest::s3::EObjectStorageClass::Standard, {}, {}).get();
    m_templatePrepared = true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("[AmazonS3RestApiWriteStream] Failed to prepare zeroed object template [%1] on S3. %2",
                            m_templateKey, m_logSuffix, e);
  }
}

void CAmazonS3RestApiWriteStream::RemoveZeroedTemplate() noexcept {
  if (!m_templatePrepared) return;
  try {
    if (m_client->IsObjectExist(m_bucket, m_templateKey).get())
      m_client->DeleteObject(m_bucket, m_templateKey, "").get();
  } catch (const std::exception& e) {
    // Logging may throw too, and an exception leaving a noexcept function ends the process.
    try {
      logging::channels::aws().error_exc(
          "[AmazonS3RestApiWriteStream] Failed to remove zeroed object template [%1] on S3. %2", m_templateKey,
          m_logSuffix, e);
    } catch (...) {
    }
  }
}

void CAmazonS3RestApiWriteStream::Finish() {
  if (m_closed) return;
  // Set before the work, so that a failed finish is not tried again by a later call or by the
  // destructor.
  m_closed = true;
  try {
    if (m_broken) {
      // Parts still arriving after the abort could be kept by the service.
      try {
        WaitForAllTasks();
      } catch (const std::exception&) {
        // The failed parts stay listed and are logged when the list goes.
      }
      m_upload.Abort().get();
    } else {
      SendCurrentPart();
      // Complete refuses a taken part number without a result, so every part must have ended by
      // then.
      Flush();
      m_upload.Complete().get();
    }
    m_pool->Clear();
  } catch (const std::exception& e) {
    m_pool->Clear();
    // After a failed Complete or Abort, m_upload is still unfinished and tries an abort when it is
    // destroyed.
    m_broken = true;
    exc::rethrow_with_trace("[AmazonS3RestApiWriteStream] Failed to finish Amazon S3 Rest API write stream. %1",
                            m_logSuffix, e);
  }
}

void CAmazonS3RestApiWriteStream::ClearTasksSafe() noexcept {
  try {
    Flush();
  } catch (const std::exception& e) {
    try {
      logging::channels::aws().error_exc("At CAmazonS3RestApiWriteStream()::ClearTasksSafe", e);
    } catch (...) {
    }
  }
}

}  // namespace disklib::amazon_s3
