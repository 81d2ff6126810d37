// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3fs/s3fs_file_streams.h"

#include <algorithm>
#include <cstring>

#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace fslib::amazons3restfs {

namespace {

// Serves S3 objects as seekable read streams with no buffer in between: a Read becomes one ranged
// GET at the current offset and waits for its answer. Opening parses the path text, creates the
// client and fetches the object's size, which then bounds the reads for the stream's whole life.
// SeekTo and Read share the offset without a lock, so one stream needs one caller at a time. The
// write stream's members throw a not-implemented exception built from this class name.
constexpr char kWriteStreamClass[] = "amazons3restfs_file_wstream_t";

}  // namespace

amazons3restfs_file_rstream_t::amazons3restfs_file_rstream_t(const std::string& path,
                                                             std::shared_ptr<io::CNetworkTrottlingCtx> throttling)
    : m_pathText(path) {
  try {
    m_path = ParseAmazonS3RestApiPath(path, false);
    m_client = amazon_rest::s3::CreateS3Client(amazon_rest::s3::GetS3ClientRegistry(), m_path.client_id,
                                               std::move(throttling));
    // The inner handler adds its own message, so a failed size request can be told apart from a
    // bad path or a client that could not be created.
    try {
      m_size = m_client->GetObjectHead(m_path.bucket, m_path.object, "").get().TotalObjectSize;
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to get file size from Amazon S3 Rest API stream. Path: [%1]", path, e);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open Amazon S3 Rest API read stream. Path: [%1]", path, e);
  }
}

amazons3restfs_file_rstream_t::~amazons3restfs_file_rstream_t() = default;

std::string amazons3restfs_file_rstream_t::GetPath() const { return m_pathText; }

std::uint64_t amazons3restfs_file_rstream_t::GetSize() { return m_size; }

std::uint64_t amazons3restfs_file_rstream_t::SeekTo(std::uint64_t offset) {
  m_offset = offset;
  return m_offset;
}

std::uint64_t amazons3restfs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  // A GET of length 0 would ask for the whole object (or all of its rest),
  // and one past the end would fetch bytes only to fail.
  if (size == 0 || m_offset >= m_size) return 0;
  // m_offset is below m_size here, so the subtraction cannot wrap. With size 100, offset 90 and a
  // request of 50, wanted is 10.
  const std::uint64_t wanted = std::min(size, m_size - m_offset);
  try {
    const amazon_rest::s3::SObjectData data =
        m_client->GetObject(m_path.bucket, m_path.object, m_offset, wanted, "").get();
    // Checked before the copy: a longer answer would overrun the caller's buffer, and one from
    // another offset would hand out the wrong bytes.
    if (data.Data.size() != wanted || data.Offset != m_offset)
      throw exc::runtime_exc_t("Retrivied data size is incorrect: [%1], expected [%2]",
                               std::to_string(data.Data.size()), std::to_string(wanted));
    std::memcpy(buffer, data.Data.data(), data.Data.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from Amazon S3 Rest API stream. Data size: [%1], current offset: [%2]",
                            std::to_string(size), std::to_string(m_offset), e);
  }
  // Moved only after the copy, so a failed read leaves the offset where it was and the same Read
  // can be repeated.
  m_offset += wanted;
  return wanted;
}

void amazons3restfs_file_rstream_t::Close() {}

amazons3restfs_file_wstream_t::amazons3restfs_file_wstream_t(const std::string&, std::uint64_t) {
  throw exc::CNotImplExc(kWriteStreamClass);
}

std::uint64_t amazons3restfs_file_wstream_t::Seek(std::uint64_t) { throw exc::CNotImplExc(kWriteStreamClass); }

std::uint64_t amazons3restfs_file_wstream_t::Write(const void*, std::uint64_t) {
  throw exc::CNotImplExc(kWriteStreamClass);
}

std::uint64_t amazons3restfs_file_wstream_t::WriteZeroes(std::uint64_t) { throw exc::CNotImplExc(kWriteStreamClass); }

std::string amazons3restfs_file_wstream_t::GetPath() const { throw exc::CNotImplExc(kWriteStreamClass); }

void amazons3restfs_file_wstream_t::Flush() { throw exc::CNotImplExc(kWriteStreamClass); }

void amazons3restfs_file_wstream_t::Close(const finalize_arg_t&) { throw exc::CNotImplExc(kWriteStreamClass); }

}  // namespace fslib::amazons3restfs
