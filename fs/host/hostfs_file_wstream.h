// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/io/host_file.h"
#include "fs/file_streams.h"
#include "fs/host/background_sync.h"
#include "fs/host/hostfs_file_lock.h"
#include "fs/host/writeback_window.h"
#include "io/aligned_buf.h"

namespace filesys {
class host_file_object_t;
}

namespace fslib::hostfs {

// The write stream over a file of the local file system: every restored
// file is written through it. Data goes out as positional writes at the
// stream's own position; runs of zeros are passed over where the file is
// known to read as zero already, so restored files keep their holes. One
// thread at a time.
class hostfs_file_wstream_t : public fslib::file_wstream_t {
 public:
  // The largest piece one positional write takes (its length is 32-bit).
  static constexpr std::uint64_t kMaxWritePiece = 0x7FFFFFFF;
  // The zero buffer never grows past this: a long run is written in pieces
  // of it, or left to ftruncate when it extends the file.
  static constexpr std::uint64_t kZeroChunk = 1024 * 1024;
  // Written data is handed to the medium a window at a time while the file is written (a file
  // synced at close only).
  static constexpr std::uint64_t kWritebackWindow = 16 * 1024 * 1024;
  // ... and made durable on another thread every this many bytes handed over, so the sync at
  // close waits for the last step only.
  static constexpr std::uint64_t kDurableStep = 128 * 1024 * 1024;

  // A new file of the given size that reads as zeros. An existing file:
  // exc::CAlreadyExistsExc without overwrite; with overwrite and reuse it
  // is kept and cleared to zeros; otherwise it is removed first.
  static std::shared_ptr<hostfs_file_wstream_t> CreateNew(const std::string& path, std::uint64_t size, bool overwrite,
                                                          bool reuse);
  // An existing file, its length set to `length` (kept below, cut above,
  // zero-extended). Nothing is known to read as zero.
  static std::shared_ptr<hostfs_file_wstream_t> OpenForUpdate(const std::string& path, std::uint64_t length);
  // An existing file left at its length; a given expected length must match it.
  static std::shared_ptr<hostfs_file_wstream_t> OpenExisting(const std::string& path,
                                                             std::optional<std::uint64_t> expectedLength,
                                                             std::optional<std::uint64_t> knownLength);

  // knownLength: every byte from position 0 up to it reads as zero.
  hostfs_file_wstream_t(io::host_file_ptr_t file, std::shared_ptr<filesys::host_file_object_t> object,
                        std::uint64_t knownLength);
  // Closes as Close does; a failure is logged, never thrown.
  ~hostfs_file_wstream_t() override;

  std::uint64_t Seek(std::uint64_t offset) override;
  std::uint64_t Write(const void* data, std::uint64_t length) override;
  // Makes the next `length` bytes read as zero: passed over inside the
  // known-zero part, ftruncate where the run extends the file, written
  // from the bounded zero buffer elsewhere.
  std::uint64_t WriteZeroes(std::uint64_t length) override;
  std::string GetPath() const override { return m_path; }
  void Flush() override;
  // A second call does nothing.
  void Close(const fslib::finalize_arg_t& finalizeArg) override;

  // An exclusive advisory lock on the file for the stream's life.
  void Lock();
  // Without the flush no writeback is started early either, nor any step made durable.
  void SetFlushOnClose(bool flush) { m_flushOnClose = flush; }
  // What makes the file's data durable in steps (tests): the system's error code or 0.
  void SetStepSync(std::function<int()> sync);

  std::uint64_t GetPosition() const { return m_position; }
  // Bytes held by the zero buffer (at most kZeroChunk).
  std::uint64_t GetZeroBufferSize() const { return m_zeroBuf.GetSize(); }

 private:
  void CloseImpl();
  void WriteAtPosition(const void* data, std::uint64_t length);
  // Writes `length` zero bytes at the position from the bounded buffer.
  void WriteZeroBytes(std::uint64_t length);

  io::host_file_ptr_t m_file;
  std::shared_ptr<filesys::host_file_object_t> m_object;
  std::string m_path;
  std::uint64_t m_knownLength;
  std::uint64_t m_position = 0;
  // The end of the furthest data written: below it the known-zero promise
  // no longer holds (a Seek back may land there).
  std::uint64_t m_dirtyEnd = 0;
  // The file's length as this stream has made it.
  std::uint64_t m_fileSize = 0;
  io::aligned_buf_t m_zeroBuf;
  hostfs_file_lock_ptr_t m_lock;
  bool m_flushOnClose = true;
  writeback_window_t m_writeback{kWritebackWindow};
  // Bytes handed to the medium since the last durable step began.
  std::uint64_t m_sinceStep = 0;
  // After m_file: a sync still running is waited for before the file goes.
  std::unique_ptr<background_sync_t> m_stepSync;
};

using hostfs_file_wstream_ptr_t = std::shared_ptr<hostfs_file_wstream_t>;

}  // namespace fslib::hostfs
