// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_item.h"
#include "fs/file_streams.h"
#include "io/aligned_buf.h"
#include "nfs/nfs_path.h"

// The read and write streams and the file items of the file-system back-end
// for NFS version 4.1 paths, each over one file id of the client library.
// Every call goes to the library at once; nothing is buffered here.
namespace fslib::nfs {

using nfs4_path_ptr_t = std::shared_ptr<::nfs::CNfsViPath>;

inline constexpr std::uint32_t kNfs4ClosedFile = 0xFFFFFFFF;

class nfs4_file_rstream_t : public file_rstream_t {
 public:
  // Opens the existing file.
  explicit nfs4_file_rstream_t(nfs4_path_ptr_t path);
  // Closes an open id; a failure is logged.
  ~nfs4_file_rstream_t() override;

  std::string GetPath() const override;
  // Asked of the library at every call.
  std::uint64_t GetSize() override;
  // Not checked against the size: a read past the end gives 0.
  std::uint64_t SeekTo(std::uint64_t offset) override { return m_position = offset; }
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  nfs4_path_ptr_t m_path;
  std::uint32_t m_file = kNfs4ClosedFile;
  std::uint64_t m_position = 0;
};

class nfs4_file_wstream_t : public file_wstream_t {
 public:
  nfs4_file_wstream_t(nfs4_path_ptr_t path, std::uint32_t file);
  // Closes; a failure is logged.
  ~nfs4_file_wstream_t() override;

  std::uint64_t Seek(std::uint64_t offset) override { return m_position = offset; }
  // The whole size or a failure: a write the library cuts short fails.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::uint64_t WriteAt(std::uint64_t offset, std::uint64_t size, const void* buffer);
  std::string GetPath() const override;
  void Flush() override;
  // Closes the id without a flush (the library's close commits); a second
  // Close does nothing, a failed one keeps the id.
  void Close(const finalize_arg_t& finalizeArg) override;

 private:
  nfs4_path_ptr_t m_path;
  std::uint32_t m_file;
  std::uint64_t m_position = 0;
  io::aligned_buf_t m_zeros;
};

class nfs4_file_item_t : public file_item_t {
 public:
  nfs4_file_item_t(nfs4_path_ptr_t path, std::uint32_t file, std::uint8_t openMode);
  // Closes the id; a failure is logged.
  ~nfs4_file_item_t() override;

  std::uint8_t GetOpenMode() const override { return m_openMode; }
  std::string GetPath() const override;
  std::uint64_t Write(file_write_request_t request) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Seek(std::uint64_t offset) override { return m_position = offset; }
  std::uint64_t GetPosition() override { return m_position; }
  void SetSize(std::uint64_t size) override;
  std::uint64_t GetSize() override;
  void Flush() override;

 private:
  nfs4_path_ptr_t m_path;
  std::uint32_t m_file;
  std::uint8_t m_openMode;
  io::aligned_buf_t m_zeros;
  std::uint64_t m_position = 0;
};

// A file id open for writing on a new file; an existing one fails with
// exc::CAlreadyExistsExc unless `overwrite`, then it is deleted first.
std::uint32_t CreateNfs4File(const nfs4_path_ptr_t& path, bool overwrite);

file_wstream_ptr_t CreateNfs4FileWStream(const nfs4_path_ptr_t& path, bool overwrite);
file_wstream_ptr_t OpenNfs4FileWStream(const nfs4_path_ptr_t& path);
file_item_ptr_t OpenNfs4FileItem4Read(const nfs4_path_ptr_t& path);
file_item_ptr_t OpenNfs4FileItem4Write(const nfs4_path_ptr_t& path);
// Replaces an existing file.
file_item_ptr_t CreateNewNfs4FileItem(const nfs4_path_ptr_t& path);

// The largest piece of one library read or write (2^31 - 1); tests lower it.
// Returns the size set before.
std::uint32_t SetNfs4ChunkSize(std::uint32_t size);

}  // namespace fslib::nfs
