// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/util/str_t.h"

namespace io {
class io_async_task_t;
}

namespace filesys {

// An open file seen through positional access (read, write or zero-fill
// at an offset) and stream access at a current position. The exact
// operations turn a short transfer into an error. Lengths are byte counts
// that are never negative. Not synchronised: one thread at a time.
class filesys_object_i {
 public:
  filesys_object_i() = default;
  filesys_object_i(const filesys_object_i&) = delete;
  filesys_object_i& operator=(const filesys_object_i&) = delete;
  virtual ~filesys_object_i() = default;

  virtual std::uint64_t GetSize() = 0;
  virtual std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) = 0;
  virtual std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) = 0;
  // Never throws; may be called again.
  virtual bool Close() = 0;
  virtual std::string ToString() const = 0;
  virtual void Resize(std::uint64_t size) = 0;
  virtual void Flush() = 0;
  virtual std::int32_t WriteZeroesAt(std::uint64_t offset, std::int32_t length) = 0;
  virtual std::int32_t Read(void* buffer, std::int32_t length) = 0;
  virtual std::int32_t ReadExact(std::uint64_t offset, void* buffer, std::int32_t length) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t length) = 0;
  virtual std::int32_t WriteExact(std::uint64_t offset, const void* buffer, std::int32_t length) = 0;
  virtual std::uint64_t GetSizeIfSupported() = 0;
  virtual std::uint64_t GetPosition() = 0;
  // The new position.
  virtual std::uint64_t Seek(std::uint64_t position) = 0;
  virtual void FlushIfSupported() = 0;
  virtual void SetSize(std::uint64_t size) = 0;
  virtual bool CloseIfSupported() = 0;
  virtual std::int32_t WriteZeroes(std::int32_t length) = 0;
  virtual std::int32_t WriteZeroesExact(std::uint64_t offset, std::int32_t length) = 0;
  // Reads at the offset and hands the count to the task. In the Linux build
  // the task completes before the call returns, and a failure is thrown.
  virtual void ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                         const std::shared_ptr<io::io_async_task_t>& task) = 0;
};

using filesys_object_ptr_t = std::shared_ptr<filesys_object_i>;

// Keeps the file's path and a current position and builds every stream and
// exact operation on the positional ones a concrete object overrides
// (GetSize, ReadAt, WriteAt, WriteZeroesAt, ...), which here move nothing.
// The stream operations start at the position; the exact operations set it
// to their offset and advance it past a complete transfer only.
class filesys_object_t : public filesys_object_i {
 public:
  filesys_object_t() = default;

  std::uint64_t GetSize() override { return 0; }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override { return 0; }
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override { return 0; }
  bool Close() override { return true; }
  std::string ToString() const override { return {}; }
  // "File object '%1' does not support resize operation."
  void Resize(std::uint64_t size) override;
  void Flush() override {}
  std::int32_t WriteZeroesAt(std::uint64_t offset, std::int32_t length) override { return 0; }
  std::int32_t Read(void* buffer, std::int32_t length) override;
  std::int32_t ReadExact(std::uint64_t offset, void* buffer, std::int32_t length) override;
  std::int32_t Write(const void* buffer, std::int32_t length) override;
  std::int32_t WriteExact(std::uint64_t offset, const void* buffer, std::int32_t length) override;
  std::uint64_t GetSizeIfSupported() override { return GetSize(); }
  std::uint64_t GetPosition() override { return m_position; }
  std::uint64_t Seek(std::uint64_t position) override;
  void FlushIfSupported() override { Flush(); }
  void SetSize(std::uint64_t size) override { Resize(size); }
  bool CloseIfSupported() override { return Close(); }
  std::int32_t WriteZeroes(std::int32_t length) override;
  std::int32_t WriteZeroesExact(std::uint64_t offset, std::int32_t length) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                 const std::shared_ptr<io::io_async_task_t>& task) override;

  void SetPath(const std::wstring& path) { m_path = util::str_t(path); }
  void SetPath(const std::string& path) { m_path = util::str_t(path); }
  void SetPath(const util::str_t& path) { m_path = path; }
  const util::str_t& GetPath() const { return m_path; }

 private:
  util::str_t m_path;
  std::uint64_t m_position = 0;
};

}  // namespace filesys
