// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/blob/blob_creater.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/file_info.h"
#include "core/util/format.h"
#include "fs/blob/blob_file.h"
#include "fs/blob/blobfs_connection.h"
#include "logging/channels.h"

namespace fslib::blobfs {

namespace {

// Gathers blob records in memory and writes them out as numbered blob files through the
// connection. The Add methods build a payload prefix where one is needed and pass through Append,
// which writes header, name and payload and closes the blob once it is past its limit. Flush
// writes the file and NewBuffer prepares the next one, so they run in that order. A record whose
// name equals the previous one is stored without it, so the last name must be forgotten whenever a
// new blob starts. Numbers in prefixes are copied in the machine's own byte order.
template <class T>
void PutRaw(char* out, T value) {
  std::memcpy(out, &value, sizeof(T));
}

}  // namespace

BlobCreater::BlobCreater(std::shared_ptr<CBlobFsConnnection> connection) : m_connection(std::move(connection)) {
  logging::channels::fs().trace("BlobCreater");
  logging::channels::fs().trace("Lz4 compressing for traffic used.");
  NewBuffer();
}

BlobCreater::~BlobCreater() {
  logging::channels::fs().trace("~BlobCreater");
  // An exception must not leave a destructor, so a failed last write ends in the log.
  try {
    Flush();
  } catch (const std::exception& e) {
    logging::channels::fs().error_exc("Failed to write the last blob file.", e);
  }
}

void BlobCreater::NewBuffer() {
  if (!m_spareArray) {
    m_spareArray = std::make_shared<cnt::array_t<char>>();
    // Address space for a whole blob up front: growing by doubling would
    // copy the records gathered so far at every step. Pages come as written.
    // The blob closes only once past its limit, so it may hold one more whole record.
    m_spareArray->reserve(blob_record_layout_t::kBlobLimit + blob_record_layout_t::kHeaderSize +
                          blob_record_layout_t::kMaxNameSize + blob_record_layout_t::kDataPrefixSize +
                          blob_record_layout_t::kMaxDataSize);
  }
  m_spareArray->clear();
  m_buffer = std::make_shared<io::mem_dev_tt<cnt::array_t<char>>>(m_spareArray);
}

void BlobCreater::Append(blob_record_kind_t kind, const std::string& name, std::string_view prefix, const void* data,
                         std::uint64_t size) {
  // Flush drops the buffer before it tells the connection; if that call throws, NewBuffer has not
  // run and the buffer is still missing here.
  if (!m_buffer) NewBuffer();
  if (name.empty() && !m_lastName.empty()) {
    // Only a blob's first record can stand for the empty name.
    Flush();
    NewBuffer();
  }
  // An empty name in a record means the same name as before. Records for "a", "a", "b" carry "a",
  // nothing and "b".
  const bool carriesName = name != m_lastName;
  const std::string_view recordName = carriesName ? std::string_view(name) : std::string_view();
  char header[blob_record_layout_t::kHeaderSize + blob_record_layout_t::kMaxNameSize];
  const std::uint32_t recordSize = WriteBlobRecordHeader(header, kind, recordName, prefix.size() + size);
  if (carriesName) m_lastName = name;
  m_buffer->Write(header, blob_record_layout_t::kHeaderSize + recordName.size());
  if (!prefix.empty()) m_buffer->Write(prefix.data(), prefix.size());
  if (size != 0) m_buffer->Write(data, size);
  m_blobSize += recordSize;
  // The check comes after the append, so a record is never split between blobs. A blob exactly at
  // the limit stays open for one more record.
  if (m_blobSize > blob_record_layout_t::kBlobLimit) {
    Flush();
    NewBuffer();
  }
}

void BlobCreater::AddCreateDir(const std::string& name, std::uint8_t value) {
  const char flag = static_cast<char>(value);
  Append(blob_record_kind_t::create_dir, name, std::string_view(&flag, 1), nullptr, 0);
}

void BlobCreater::AddCreateFile(const std::string& name, bool overwrite) {
  const char flag = overwrite ? 1 : 0;
  Append(blob_record_kind_t::create_file, name, std::string_view(&flag, 1), nullptr, 0);
}

// With 30 MiB as the largest piece, 70 MiB at offset 0 become records of 30, 30 and 10 MiB at
// offsets 0, 30 and 60 MiB. Each piece is a separate Append, so they may land in different blobs.
void BlobCreater::AddData(const std::string& name, std::uint64_t offset, const void* data, std::uint64_t length) {
  const char* bytes = static_cast<const char*>(data);
  std::uint64_t done = 0;
  do {
    const std::uint64_t chunk = std::min<std::uint64_t>(length - done, blob_record_layout_t::kMaxDataSize);
    char prefix[blob_record_layout_t::kDataPrefixSize];
    PutRaw<std::uint64_t>(prefix, offset + done);
    // The length follows the 8-byte offset; a chunk is capped at kMaxDataSize, so it fits 32 bits.
    PutRaw<std::uint32_t>(prefix + 8, static_cast<std::uint32_t>(chunk));
    Append(blob_record_kind_t::data, name, std::string_view(prefix, sizeof(prefix)), bytes + done, chunk);
    done += chunk;
  } while (done < length);
}

void BlobCreater::AddMetadata(const util::file_info_t& info, const std::string& name) {
  io::mem_dev_tt<cnt::array_t<char>> device;
  info.Serialize(device);
  const auto& bytes = *device.get_buffer();
  // The prefix size is subtracted from the limit so that prefix and metadata together still fit a
  // 32-bit length.
  if (bytes.size() > UINT32_MAX - blob_record_layout_t::kMetadataPrefixSize)
    throw exc::runtime_exc_t("File metadata of [%1] is too large for a blob record (%2 bytes).", name,
                             static_cast<std::uint64_t>(bytes.size()));
  char prefix[blob_record_layout_t::kMetadataPrefixSize];
  PutRaw<std::uint32_t>(prefix, static_cast<std::uint32_t>(bytes.size()));
  Append(blob_record_kind_t::metadata, name, std::string_view(prefix, sizeof(prefix)), bytes.data(), bytes.size());
}

// The payload goes in as it is: the caller must already have put in any prefix its kind needs, and
// it is not split into smaller records.
void BlobCreater::AddRecord(const blob_record_t& record) {
  Append(record.kind, record.name, std::string_view(), record.payload.data(), record.payload.size());
}

void BlobCreater::Rotate() {
  Flush();
  NewBuffer();
}

void BlobCreater::Flush() {
  logging::channels::fs().trace(util::str_format("Blob file created. size=%1.", m_blobSize));
  if (m_buffer && m_buffer->get_position() != 0) {
    m_blobName = m_connection->NextBlobName();
    const std::string path = m_connection->GetFolder() + "/" + m_blobName;
    const auto& bytes = *m_buffer->get_buffer();
    // If this throws, buffer, size and last name are still in place, so the next Flush writes the
    // same records again under the next name it is given.
    WriteBlobFile(bytes.data(), m_buffer->get_position(), path, m_scratch);
    m_buffer.reset();
    // The next blob's first record must carry its name, since nothing stands before it there.
    m_lastName.clear();
    if (m_blobSize != 0) {
      const std::string written = m_blobName;
      m_blobSize = 0;
      m_connection->OnBlobCreated(written);
    } else {
      logging::channels::fs().trace("blob file is empty.");
    }
  }
  m_blobName.clear();
}

}  // namespace fslib::blobfs
