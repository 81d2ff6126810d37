// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_item.h"
#include "fs/file_streams.h"
#include "io/aligned_buf.h"
#include "nfs/nfs_path.h"

namespace nfs {
class CNfsFileEx;
}

// The read and write streams and the file items of the file-system
// back-end for NFSv3 paths, each over one NFS file.
namespace fslib::nfs {

using nfs_file_ptr_t = std::shared_ptr<::nfs::CNfsFileEx>;
using nfs_path_ptr_t = std::shared_ptr<::nfs::CNfsViPath>;

// Opens the file read-only and takes its size once.
class nfs_disk_rstream_t : public file_rstream_t {
 public:
  explicit nfs_disk_rstream_t(nfs_path_ptr_t path);

  std::string GetPath() const override;
  std::uint64_t GetSize() override { return m_size; }
  // Up to the size: "Failed to seek to offset [%1] for NFS read stream: [%2]." beyond.
  std::uint64_t SeekTo(std::uint64_t offset) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  std::uint64_t m_position = 0;
  std::uint64_t m_size = 0;
  nfs_path_ptr_t m_path;
  nfs_file_ptr_t m_file;
};

class nfs_file_wstream_t : public file_wstream_t {
 public:
  explicit nfs_file_wstream_t(nfs_file_ptr_t file);
  // Closes; a failure is logged.
  ~nfs_file_wstream_t() override;

  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override;
  void Flush() override;
  // Flushes and lets the file go; a second Close does nothing.
  void Close(const finalize_arg_t& finalizeArg) override;

  const nfs_file_ptr_t& GetFile() const { return m_file; }

 private:
  nfs_path_ptr_t m_path;
  nfs_file_ptr_t m_file;
  std::uint64_t m_position = 0;
  io::aligned_buf_t m_zeros;
};

class nfs_file_item_t : public file_item_t {
 public:
  nfs_file_item_t(nfs_file_ptr_t file, std::uint8_t openMode);

  std::uint8_t GetOpenMode() const override { return m_openMode; }
  std::string GetPath() const override;
  std::uint64_t Write(file_write_request_t request) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Seek(std::uint64_t offset) override { return m_position = offset; }
  std::uint64_t GetPosition() override { return m_position; }
  void SetSize(std::uint64_t size) override;
  // A read-only file's size taken at open, without a call.
  std::uint64_t GetSize() override;
  void Flush() override;

 private:
  nfs_file_ptr_t m_file;
  std::uint8_t m_openMode;
  io::aligned_buf_t m_zeros;
  std::uint64_t m_position = 0;
};

// A new read-write file; an existing one fails with exc::CAlreadyExistsExc
// unless `overwrite`, then it is deleted first.
nfs_file_ptr_t CreateNfsFileForWrite(const nfs_path_ptr_t& path, bool overwrite);
// The existing file, read-write: "Nfs file [%1] not found." when missing.
nfs_file_ptr_t OpenNfsFileForUpdate(const nfs_path_ptr_t& path);

file_wstream_ptr_t CreateNfsFileWStream(const nfs_path_ptr_t& path, bool overwrite);
file_wstream_ptr_t OpenNfsFileWStream(const nfs_path_ptr_t& path);
// A new file of that size (an existing one is replaced).
file_wstream_ptr_t CreateNfsFileWStreamOfSize(const nfs_path_ptr_t& path, std::uint64_t size);
file_item_ptr_t OpenNfsFileItem4Read(const nfs_path_ptr_t& path);
file_item_ptr_t OpenNfsFileItem4Write(const nfs_path_ptr_t& path);
file_item_ptr_t CreateNewNfsFileItem(const nfs_path_ptr_t& path);

// The largest piece of one write of a stream (2^31 - 1) and of one run of
// zeros (4 MiB, so that a long run needs no buffer of its length); tests
// lower them. Each returns the size set before.
std::uint64_t SetNfsStreamWritePiece(std::uint64_t size);
std::uint64_t SetNfsZeroRunPiece(std::uint64_t size);
// The zero run piece in force, for the version 4.1 streams too.
std::uint64_t GetNfsZeroRunPiece();

}  // namespace fslib::nfs
