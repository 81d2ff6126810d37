// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_item.h"
#include "fs/file_streams.h"
#include "io/aligned_buf.h"

namespace storeonce {
class CStoreOncePath;
class IStoreOnceFile;
}  // namespace storeonce

// The streams and the file item of the "storeonce://" back-end, each over
// one open object of a store. Each keeps its own position and is used by
// one thread at a time; the object serialises its own calls.
namespace fslib::storeoncefs {

using path_cptr_t = std::shared_ptr<const storeonce::CStoreOncePath>;
using file_ptr_t = std::shared_ptr<storeonce::IStoreOnceFile>;

// The most one call on an object carries.
inline constexpr std::uint64_t kMaxObjectCall = 0x7FFFFFFF;
// Zeros go out in runs of at most this many bytes, so a long run never
// sizes a buffer of its own length.
inline constexpr std::uint64_t kMaxZeroRun = 4u << 20;

class storeoncefs_file_rstream_t : public file_rstream_t {
 public:
  // Opens the object for reading.
  explicit storeoncefs_file_rstream_t(path_cptr_t path);

  std::string GetPath() const override;
  std::uint64_t GetSize() override;
  std::uint64_t SeekTo(std::uint64_t offset) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  void Close() override;

 private:
  storeonce::IStoreOnceFile& File() const;

  path_cptr_t m_path;
  file_ptr_t m_file;
  std::uint64_t m_position = 0;
};

class storeoncefs_file_wstream_t : public file_wstream_t {
 public:
  // Zero runs that end below `requestedLength` are skipped, not written.
  storeoncefs_file_wstream_t(path_cptr_t path, file_ptr_t file, std::uint64_t requestedLength);
  // Closes; a failure is logged.
  ~storeoncefs_file_wstream_t() override;

  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override;
  // Nothing once closed.
  void Flush() override;
  // Flushes and lets the object go; it closes with its last holder.
  void Close(const finalize_arg_t& finalizeArg) override;

 private:
  storeonce::IStoreOnceFile& File() const;
  std::uint64_t WriteAt(const void* buffer, std::uint64_t size);

  std::uint64_t m_position = 0;
  path_cptr_t m_path;
  file_ptr_t m_file;
  std::uint64_t m_requestedLength;
  io::aligned_buf_t m_zeros;
};

class storeoncefs_file_item_t : public file_item_t {
 public:
  storeoncefs_file_item_t(path_cptr_t path, file_ptr_t file, std::uint8_t openMode);

  std::uint8_t GetOpenMode() const override { return m_openMode; }
  std::string GetPath() const override;
  // A set flag byte (the low byte of the request's reserved word) makes a
  // write past the object's end announce the new range as work in progress
  // first. WriteNone past the end extends the object that way.
  std::uint64_t Write(file_write_request_t request) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t GetPosition() override { return m_position; }
  void SetSize(std::uint64_t size) override;
  std::uint64_t GetSize() override;
  void Flush() override;

 private:
  path_cptr_t m_path;
  file_ptr_t m_file;
  std::uint8_t m_openMode;
  std::uint64_t m_position = 0;
  io::aligned_buf_t m_zeros;
};

// The narrow path text of the file-system interface, parsed.
path_cptr_t ParseFsPath(const std::string& path);

// Reads up to size bytes at offset in calls of at most kMaxObjectCall; stops at a short one.
std::uint64_t ReadInPieces(storeonce::IStoreOnceFile& file, std::uint64_t offset, void* buffer, std::uint64_t size);

}  // namespace fslib::storeoncefs
