// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_item.h"
#include "fs/file_streams.h"
#include "io/aligned_buf.h"

namespace ddboost {
class CDDBoostPath;
class IDDBoostFile;
}  // namespace ddboost

// The read and write streams and the file items of the "ddboost://"
// back-end, each over one positioned file of a storage unit. One thread
// uses a stream or an item at a time.
namespace fslib::ddboostfs {

using ddboost_path_ptr_t = std::shared_ptr<ddboost::CDDBoostPath>;
using ddboost_file_ptr_t = std::shared_ptr<ddboost::IDDBoostFile>;

// The most bytes one read or write of a stream hands to the file (2^31 - 1);
// tests lower it. Returns the size set before.
std::uint64_t SetDDBoostFsIoPiece(std::uint64_t size);

class ddboostfs_file_rstream_t : public file_rstream_t {
 public:
  // Opens the file for reading.
  explicit ddboostfs_file_rstream_t(ddboost_path_ptr_t path);

  std::string GetPath() const override;
  std::uint64_t GetSize() override;
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // Ends at the first piece that comes back short (the end of the file).
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  ddboost::IDDBoostFile& File() const;

  ddboost_path_ptr_t m_path;
  ddboost_file_ptr_t m_file;
};

class ddboostfs_file_wstream_t : public file_wstream_t {
 public:
  // `requestedLength` steers WriteZeroes: runs that end before it are left
  // unwritten, the storage reads them as zeros. 0 for a file opened for
  // update, where every run is written.
  ddboostfs_file_wstream_t(ddboost_path_ptr_t path, ddboost_file_ptr_t file, std::uint64_t requestedLength);
  // Closes; a failure is logged.
  ~ddboostfs_file_wstream_t() override;

  std::uint64_t Seek(std::uint64_t offset) override;
  // Fails when the file took fewer bytes than given: the caller relies on
  // the whole size being written.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override;
  // Without a file (after Close) nothing.
  void Flush() override;
  // Flushes and lets the file go, also when the flush fails; a second Close
  // does nothing.
  void Close(const finalize_arg_t& finalizeArg) override;

 private:
  ddboost::IDDBoostFile& File() const;

  ddboost_path_ptr_t m_path;
  ddboost_file_ptr_t m_file;
  std::uint64_t m_requestedLength;
  io::aligned_buf_t m_zeros;
};

class ddboostfs_file_item_t : public file_item_t {
 public:
  ddboostfs_file_item_t(ddboost_path_ptr_t path, ddboost_file_ptr_t file, std::uint8_t openMode);

  std::uint8_t GetOpenMode() const override { return m_openMode; }
  std::string GetPath() const override;
  // Counts are the file's: a short write comes back short.
  std::uint64_t Write(file_write_request_t request) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t GetPosition() override;
  void SetSize(std::uint64_t size) override;
  std::uint64_t GetSize() override;
  void Flush() override;
  // No bound at the start: the file's position is two's complement.
  std::uint64_t Skip(std::int64_t delta) override;

 private:
  std::uint8_t m_openMode;
  io::aligned_buf_t m_zeros;
  ddboost_path_ptr_t m_path;
  ddboost_file_ptr_t m_file;
};

// A new file for writing; an existing one fails with exc::CAlreadyExistsExc
// unless `overwrite`, then it is removed first. The file is not filled up
// to the requested length.
file_wstream_ptr_t CreateDDBoostFileWStream(const ddboost_path_ptr_t& path, std::uint64_t requestedLength,
                                            bool overwrite, bool dsp);
// The existing file for update, its size set to `length` (cut or extended).
file_wstream_ptr_t OpenDDBoostFileWStream(const ddboost_path_ptr_t& path, std::uint64_t length, bool dsp);
// The items take the path text as the back-end received it: their lines name it so.
file_item_ptr_t OpenDDBoostFileItem4Read(const std::string& path);
file_item_ptr_t OpenDDBoostFileItem4Write(const std::string& path, bool dsp);
// Fails when the file exists.
file_item_ptr_t CreateNewDDBoostFileItem(const std::string& path, bool dsp);

// The narrow path text of the interface, parsed.
ddboost_path_ptr_t ParseDDBoostFsPath(const std::string& path);

}  // namespace fslib::ddboostfs
