// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/array.h"
#include "core/io/mem_stream.h"
#include "fs/blob/blob_record.h"

namespace util {
class file_info_t;
}

namespace fslib::blobfs {

class CBlobFsConnnection;

// A record built by the caller, appended whole by BlobCreater::AddRecord.
struct blob_record_t {
  blob_record_kind_t kind = blob_record_kind_t::create_dir;
  std::string name;
  std::string payload;
};

// Collects the records of the blob back-end in memory and writes them as
// numbered blob files into the connection's folder, one LZ4 block each,
// whenever the records pass 30 MiB, and the rest when it is destroyed.
// The connection is told each blob's name once its file is complete.
// One thread at a time; no lock.
class BlobCreater {
 public:
  explicit BlobCreater(std::shared_ptr<CBlobFsConnnection> connection);
  // Writes the last blob. A failure there can only be logged, so callers
  // that must know call Rotate before letting go.
  ~BlobCreater();
  BlobCreater(const BlobCreater&) = delete;
  BlobCreater& operator=(const BlobCreater&) = delete;

  void AddCreateDir(const std::string& name, std::uint8_t value);
  void AddCreateFile(const std::string& name, bool overwrite);
  // Split into data records of at most 30 MiB each, at their own file
  // offsets; a length of 0 still appends one record.
  void AddData(const std::string& name, std::uint64_t offset, const void* data, std::uint64_t length);
  void AddMetadata(const util::file_info_t& info, const std::string& name);
  void AddRecord(const blob_record_t& record);

  // Writes the current blob if it holds anything and starts a new one.
  void Rotate();

  const std::shared_ptr<CBlobFsConnnection>& GetConnection() const { return m_connection; }
  // Bytes of records in the current blob.
  std::uint64_t GetBlobSize() const { return m_blobSize; }

 private:
  // Appends one record: header, name (when it differs from the last one),
  // `prefix` then `data` as the payload.
  void Append(blob_record_kind_t kind, const std::string& name, std::string_view prefix, const void* data,
              std::uint64_t size);
  void Flush();
  void NewBuffer();

  std::shared_ptr<CBlobFsConnnection> m_connection;
  std::string m_lastName;
  std::string m_blobName;
  std::uint64_t m_blobSize = 0;
  std::shared_ptr<io::mem_dev_tt<cnt::array_t<char>>> m_buffer;
  // Kept across blobs so that steady writing reuses its memory.
  std::shared_ptr<cnt::array_t<char>> m_spareArray;
  std::vector<char> m_scratch;
};

}  // namespace fslib::blobfs
