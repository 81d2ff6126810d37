// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fs/file_streams.h"

namespace fslib::hostfs {

// Opens a host read stream on a path, with the exclusive advisory lock when
// asked. The host back-end passes one that makes its own host read stream;
// tests pass stand-ins that fail on purpose.
using rstream_opener_t = std::function<file_rstream_ptr_t(const std::string& path, bool lock)>;

// A host read stream that survives transient read failures (network and
// long-path files): a failed read waits, reopens the file at the last good
// position and reads again. One thread uses it at a time; a retrying Read
// blocks its thread for the whole delay.
class retryable_hostfs_file_rstream_t : public file_rstream_t {
 public:
  static constexpr std::int32_t kDefaultRetryDelayMs = 10000;

  // Opens the first inner stream at once, without lock and without retry.
  retryable_hostfs_file_rstream_t(const std::string& path, std::int32_t retryCount, rstream_opener_t opener);
  // The lock applies to the first inner stream only; reopened ones never lock.
  retryable_hostfs_file_rstream_t(const std::string& path, std::int32_t retryCount, bool lock,
                                  std::int32_t retryDelayMs, rstream_opener_t opener);

  std::string GetPath() const override { return m_path; }
  // "hostfs read stream is null" after Close.
  std::uint64_t GetSize() override;
  // Keeps the offset as the position even when the inner seek fails.
  std::uint64_t SeekTo(std::uint64_t offset) override;
  // At most retry count + 1 read attempts. A failure that outlasts them
  // reaches the caller as the inner stream's own exception; a reopen that
  // outlasts them carries the line "Failed to reopen hostfs file.".
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Drops the inner stream; a later Read reopens the file through the retry path.
  void Close() override { m_inner.reset(); }

 private:
  file_rstream_t& Inner();
  void ReopenAtPosition();

  std::string m_path;
  std::int32_t m_retryCount;
  std::int32_t m_retryDelayMs;
  std::uint64_t m_position = 0;
  rstream_opener_t m_opener;
  file_rstream_ptr_t m_inner;
};

}  // namespace fslib::hostfs
