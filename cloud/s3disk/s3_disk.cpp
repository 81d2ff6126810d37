// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3disk/s3_disk.h"

#include <cstring>
#include <utility>

#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3disk/s3_disk_backend.h"
#include "cloud/s3disk/s3_write_stream.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/exc_report.h"

namespace disklib::amazon_s3 {

namespace {

// Presents one S3 object as a disk that is read by ranges and written strictly front to back.
// Reads go through a stream made in the constructor, writes through an upload stream made at the
// first write; gaps are filled with zeros. Finalize pads the object to its target size and
// finishes the upload, and without it the object is not stored. A failed write, a failed update or
// a writer dropped early marks the disk broken, after which Finalize throws. The area writer
// passes the outcome of a restore on to the disk.
constexpr std::uint64_t kOpenSize = ~std::uint64_t{0};

// The user's text of what broke the disk, without the trace lines.
std::string CauseOf(const std::exception& e) {
  if (const auto* own = dynamic_cast<const exc::exc_base_t*>(&e)) return own->get_plain_text();
  return e.what();
}

std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> MakeClient(const util::guid_t& clientId,
                                                                    const disk_open_context_t& context) {
  return amazon_rest::s3::CreateS3Client(amazon_rest::s3::GetS3ClientRegistry(), clientId, context);
}

}  // namespace

CAmazonS3RestApiReadStream::CAmazonS3RestApiReadStream(std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client,
                                                       std::string bucket, std::string key)
    : m_client(std::move(client)), m_bucket(std::move(bucket)), m_key(std::move(key)) {}

void CAmazonS3RestApiReadStream::Read(void* buffer, std::uint64_t size, std::uint64_t offset) {
  // The client reads the whole object for a size of 0.
  if (size == 0) return;
  try {
    const amazon_rest::s3::SObjectData data = m_client->GetObject(m_bucket, m_key, offset, size, "").get();
    // A short answer is refused as a whole: if 100 bytes are asked for and 50 come, this throws
    // before the copy, so the caller's buffer is never left half filled.
    if (data.Data.size() != size) {
      throw exc::runtime_exc_t("Retrivied data size is incorrect: [%1], expected [%2]", util::to_str(data.Data.size()),
                               util::to_str(size));
    }
    std::memcpy(buffer, data.Data.data(), static_cast<std::size_t>(size));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("[AmazonS3RestApiReadStream] Failed to read data. Data size: [%1], offset: [%2]",
                            util::to_str(size), util::to_str(offset), e);
  }
}

std::uint64_t CAmazonS3RestApiReadStream::GetSize() {
  try {
    return m_client->GetObjectHead(m_bucket, m_key, "").get().TotalObjectSize;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("[AmazonS3RestApiReadStream] Failed to get object size. Bucket: [%1], Object: [%2]",
                            m_bucket, m_key, e);
  }
}

CAmazonS3Disk::CAmazonS3Disk(const CAmazonS3DiskPath& path, bool readOnly, disk_open_context_t context)
    : m_clientId(path.ClientId),
      m_bucket(path.Bucket),
      m_object(path.Object),
      m_readOnly(readOnly),
      m_context(std::move(context)) {
  m_readStream = std::make_unique<CAmazonS3RestApiReadStream>(MakeClient(m_clientId, m_context), m_bucket, m_object);
}

CAmazonS3Disk::~CAmazonS3Disk() {
  try {
    // Only an explicit Finalize completes the object: a disk dropped on the
    // way out of a failed or cancelled restore would otherwise replace it
    // with a truncated, zero-padded one.
    if (!m_finalized) Break("The disk was released without being finalized.");
    m_finalized = true;
  } catch (const std::exception& e) {
    try {
      logging::channels::dsk().error_exc("At ~CAmazonS3Disk()", e);
    } catch (...) {
    }
  }
  m_context.reset();
  // Aborts an upload that was not completed.
  m_writeStream.reset();
  m_readStream.reset();
}

std::string CAmazonS3Disk::GetPath4Log() { return m_bucket + "/" + m_object; }

void CAmazonS3Disk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  if (!m_readStream) throw exc::runtime_exc_t("CAmazonS3Disk read stream is not initialized");
  m_readStream->Read(buffer, size, offset);
}

std::uint64_t CAmazonS3Disk::GetDiskSize() {
  // A writable disk reports the largest 64-bit number and sends no request; its final size is not
  // known until it is finalized.
  if (!m_readOnly) return kOpenSize;
  if (!m_readStream) throw exc::runtime_exc_t("CAmazonS3Disk read stream is not initialized");
  return m_readStream->GetSize();
}

std::uint64_t CAmazonS3Disk::SafeGetDiskSize4Log() {
  try {
    return GetDiskSize();
  } catch (const std::exception& e) {
    logging::LogErrorWithException("At CAmazonS3Disk::SafeGetDiskSize4Log()", e);
    return 0;
  }
}

CAmazonS3RestApiWriteStream& CAmazonS3Disk::GetWriteStream() {
  if (m_writeStream) return *m_writeStream;
  if (m_readOnly) throw exc::runtime_exc_t("CAmazonS3Disk write stream is not initialized (disk is read-only)");
  // The target size is passed as it stands at the first write, so a Resize meant for the stream
  // has to come before it.
  m_writeStream =
      std::make_unique<CAmazonS3RestApiWriteStream>(MakeClient(m_clientId, m_context), m_bucket, m_object, m_targetSize);
  return *m_writeStream;
}

void CAmazonS3Disk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  try {
    CAmazonS3RestApiWriteStream& stream = GetWriteStream();
    // The stream only moves forward, so bytes already passed cannot be rewritten. The exception is
    // thrown inside the try and therefore breaks the disk as well.
    if (offset < m_writtenOffset) {
      throw exc::runtime_exc_t(
          "Cannot write to AmazonS3Disk at random position: current offset [%1], requested offset [%2]",
          util::to_str(m_writtenOffset), util::to_str(offset));
    }
    if (offset > m_writtenOffset) {
      // With 1000 bytes written, a write of 512 at offset 4096 first adds 3096 zeros, then the
      // data, and the position ends at 4608.
      stream.WriteZeros(offset - m_writtenOffset);
      // Moved on before the data is written, so that a failure there reports a position that
      // includes the zeros.
      m_writtenOffset = offset;
    }
    stream.Write(buffer, size);
    m_writtenOffset += size;
  } catch (const std::exception& e) {
    // Marked before the rethrow: even if the caller swallows the exception, Finalize will refuse
    // to complete the object.
    SetBroken(CauseOf(e));
    exc::rethrow_with_trace("[CAmazonS3Disk] Failed to write [%1] bytes of data at offset [%2] (current offset [%3])",
                            util::to_str(size), util::to_str(offset), util::to_str(m_writtenOffset), e);
  }
}

void CAmazonS3Disk::WriteZeros(std::uint64_t size) {
  try {
    GetWriteStream().WriteZeros(size);
    m_writtenOffset += size;
  } catch (const std::exception& e) {
    SetBroken(CauseOf(e));
    exc::rethrow_with_trace("[CAmazonS3Disk] Failed to write [%1] bytes of zeroes at offset [%2]", util::to_str(size),
                            util::to_str(m_writtenOffset), e);
  }
}

// Only records the size; 0 means no padding at the end.
void CAmazonS3Disk::Resize(std::uint64_t newSize) { m_targetSize = newSize; }

void CAmazonS3Disk::Flush() {
  if (m_writeStream) m_writeStream->Flush();
}

void CAmazonS3Disk::Finalize() {
  if (m_readOnly) {
    m_finalized = true;
    return;
  }
  // Returning quietly here would report as stored an object that never was.
  CheckNotBroken();
  // Reached only by a disk that is not broken, so a second call after a success does nothing,
  // while one after a failure has already thrown above.
  if (m_finalized) return;
  m_finalized = true;
  try {
    // With a target of 1000 and 600 bytes written, 400 zeros follow. This also makes the stream
    // when nothing was written before, so a disk with only a target size becomes an object of
    // zeros.
    if (m_targetSize != 0 && m_writtenOffset < m_targetSize) WriteZeros(m_targetSize - m_writtenOffset);
    if (m_writeStream) m_writeStream->Finish();
  } catch (const std::exception& e) {
    SetBroken(CauseOf(e));
    exc::rethrow_with_trace("Failed to finalize CAmazonS3Disk", e);
  }
}

void CAmazonS3Disk::CheckNotBroken() const {
  if (!m_broken) return;
  throw exc::runtime_exc_t("The S3 disk [%1] is broken: its upload was aborted, the object stays as it was. Cause: %2",
                           m_bucket + "/" + m_object, m_brokenCause);
}

void CAmazonS3Disk::SetBroken(const std::string& cause) {
  // The first cause is kept. A failure of the padding in Finalize passes here from WriteZeros,
  // then from Finalize and perhaps from Break, and the user should see what started it.
  if (!m_broken) m_brokenCause = cause;
  m_broken = true;
}

void CAmazonS3Disk::Break(const std::string& why) {
  if (m_readOnly) return;
  // An object that was finalized with success is complete, so a late failure report must not mark
  // it broken.
  if (m_finalized && !m_broken) return;
  // The warning is for an open upload that breaks here for the first time; a disk already broken
  // by a write has reported its failure by exception.
  if (!m_broken && !m_finalized && m_writeStream) {
    logging::channels::dsk().warning(
        "[CAmazonS3Disk] %1 The upload of object [%2] is aborted; the object in the bucket stays as it was.", why,
        GetPath4Log());
  }
  SetBroken(why);
}

void CAmazonS3Disk::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) {
  Break("The update of the disk failed.");
}

std::shared_ptr<io::area::area_write_dev_t> CAmazonS3Disk::TryCreateAreaWriter() {
  try {
    // Needs a disk owned by a shared_ptr, as the installed maker creates it; otherwise
    // shared_from_this throws std::bad_weak_ptr.
    return std::make_shared<CAmazonS3DiskAreaWriter>(shared_from_this());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("[CAmazonS3Disk] Failed to create writer", e);
  }
}

CAmazonS3DiskAreaWriter::CAmazonS3DiskAreaWriter(const std::shared_ptr<CAmazonS3Disk>& disk)
    : disk_blocks_writer_t(disk), m_s3Disk(disk) {}

CAmazonS3DiskAreaWriter::~CAmazonS3DiskAreaWriter() {
  // A writer that goes away without Finalize leaves the data incomplete, so the disk is broken and
  // a later Finalize of the disk throws.
  if (m_finalized) return;
  try {
    m_s3Disk->Break("The disk writer was released without being finalized.");
  } catch (const std::exception& e) {
    try {
      logging::channels::dsk().error_exc("At ~CAmazonS3DiskAreaWriter()", e);
    } catch (...) {
    }
  }
}

void CAmazonS3DiskAreaWriter::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  // Set before anything can fail, so that the destructor does not call Break again with a less
  // fitting reason.
  m_finalized = true;
  // A null port counts as not failed. On a failed one the function returns without throwing, as
  // the port already carries the failure.
  if (port && port->is_failed()) {
    m_s3Disk->Break("The restore into the disk failed.");
    return;
  }
  try {
    // A write that broke the disk was refused already; the job must not end
    // as done over an object that was never stored.
    m_s3Disk->CheckNotBroken();
    disk_blocks_writer_t::Finalize(port);
    // Comes last because it pads and completes the object; nothing can be added to the upload
    // after it.
    m_s3Disk->Finalize();
  } catch (const std::exception&) {
    // Matters when the base class call failed, which has not marked the disk; a cause set by the
    // disk itself is kept.
    m_s3Disk->Break("Finalizing the disk failed.");
    throw;
  }
}

void InstallS3DiskBackend() {
  SetDiskBackendMaker(disk_backend_t::AmazonS3Disk,
                      [](const std::string& path, bool readOnly,
                         const disk_open_context_t& context) -> std::shared_ptr<io::disk::disk_t> {
                        // A malformed path is the parser's to refuse, before any disk exists. The
                        // shared_ptr made here is what TryCreateAreaWriter relies on.
                        return std::make_shared<CAmazonS3Disk>(ParseAmazonS3DiskPath(path), readOnly, context);
                      });
}

}  // namespace disklib::amazon_s3
