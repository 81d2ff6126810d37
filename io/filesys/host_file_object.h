// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/host_file.h"
#include "io/filesys/filesys_object.h"

namespace filesys {

// A file object over a file of the host file system. Open from
// construction until Close or destruction; afterwards every operation but
// Close, CloseIfSupported and ToString fails with "Failed to perform [<op>]
// operation on file '...': File already closed". Opening and closing are
// logged on the "cli" channel unless the object is quiet.
//
// Read, Write, GetPosition and Seek work at the open file's own offset,
// which ReadAt and WriteAt also move; WriteZeroes and the exact operations
// keep using the object's position.
class host_file_object_t : public filesys_object_t {
 public:
  // Opens the existing file read-only, or read-write.
  host_file_object_t(const std::wstring& path, bool readOnly);
  // Without the system's cache: unbuffered in the Windows build, not
  // available in the Linux build.
  host_file_object_t(const std::wstring& path, bool readOnly, bool noCache);
  host_file_object_t(const std::wstring& path, bool readOnly, bool noCache, bool quiet);
  // Takes over a file the caller opened.
  host_file_object_t(const std::wstring& path, io::host_file_ptr_t file, bool quiet = false);
  host_file_object_t(const std::string& path, io::host_file_ptr_t file, bool quiet = false);
  host_file_object_t(const util::str_t& path, io::host_file_ptr_t file, bool quiet = false);
  ~host_file_object_t() override;

  std::uint64_t GetSize() override;
  // Up to length bytes at the offset; fewer only at the end of the file.
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override;
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override;
  bool Close() override;
  // "HostFile{<path>}".
  std::string ToString() const override;
  void Resize(std::uint64_t size) override;
  void Flush() override;
  std::int32_t WriteZeroesAt(std::uint64_t offset, std::int32_t length) override;
  // Exactly length bytes at the file's offset, or "Failed to read data from file '%1' (length: %2)".
  std::int32_t Read(void* buffer, std::int32_t length) override;
  std::int32_t Write(const void* buffer, std::int32_t length) override;
  std::uint64_t GetPosition() override;
  std::uint64_t Seek(std::uint64_t position) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                 const std::shared_ptr<io::io_async_task_t>& task) override;

  bool IsOpen() const { return m_file != nullptr; }

 private:
  void Open(bool readOnly, bool noCache);
  // The open file, or the closed-file text of the operation's word.
  io::host_file_t& Require(const char* word) const;
  void CheckLength(std::int32_t length, const char* word) const;

  io::host_file_ptr_t m_file;
  bool m_quiet = false;
};

}  // namespace filesys
