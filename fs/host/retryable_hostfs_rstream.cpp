// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/retryable_hostfs_rstream.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/process.h"
#include "logging/channels.h"

namespace fslib::hostfs {

// Serves reads from an inner stream that can be replaced at any time, with m_position as the only
// state that carries over. Read and SeekTo keep that offset up to date. When a read fails, Read
// waits, lets ReopenAtPosition swap in a new stream placed at the offset, and loops. The opener
// must be set before the first open in the constructor, and a failure there goes straight to the
// caller.
retryable_hostfs_file_rstream_t::retryable_hostfs_file_rstream_t(const std::string& path, std::int32_t retryCount,
                                                                 rstream_opener_t opener)
    : retryable_hostfs_file_rstream_t(path, retryCount, false, kDefaultRetryDelayMs, std::move(opener)) {}

retryable_hostfs_file_rstream_t::retryable_hostfs_file_rstream_t(const std::string& path, std::int32_t retryCount,
                                                                 bool lock, std::int32_t retryDelayMs,
                                                                 rstream_opener_t opener)
    : m_path(path), m_retryCount(retryCount), m_retryDelayMs(retryDelayMs), m_opener(std::move(opener)) {
  if (!m_opener) throw exc::runtime_exc_t("No host read stream opener for [%1].", path);
  m_inner = m_opener(m_path, lock);
}

file_rstream_t& retryable_hostfs_file_rstream_t::Inner() {
  if (!m_inner) throw exc::runtime_exc_t("hostfs read stream is null");
  return *m_inner;
}

std::uint64_t retryable_hostfs_file_rstream_t::GetSize() { return Inner().GetSize(); }

std::uint64_t retryable_hostfs_file_rstream_t::SeekTo(std::uint64_t offset) {
  m_position = offset;
  return Inner().SeekTo(offset);
}

// A negative retry count means no retries: the counters compare with >=
// so that it cannot make the loops endless.
std::uint64_t retryable_hostfs_file_rstream_t::Read(void* buffer, std::uint64_t size) {
  for (std::int32_t attempt = 0;; ++attempt) {
    try {
      const std::uint64_t count = Inner().Read(buffer, size);
      // Moves on only after success, so a repeated read asks for the same bytes and fills the
      // buffer from its start.
      m_position += count;
      return count;
    } catch (const std::exception& e) {
      // With a retry count of 2, attempts 0 and 1 are retried and attempt 2 throws.
      if (attempt >= m_retryCount) throw;
      logging::channels::fs().warning_exc("Read failed, trying to retry", e);
    }
    util::sleep_ms(m_retryDelayMs);
    ReopenAtPosition();
  }
}

void retryable_hostfs_file_rstream_t::ReopenAtPosition() {
  // Counts its attempts apart from Read, so each failed read gets a full set of reopen attempts. A
  // failed seek also counts and opens the file again.
  for (std::int32_t attempt = 0;; ++attempt) {
    try {
      m_inner = m_opener(m_path, false);
      Inner().SeekTo(m_position);
      return;
    } catch (const std::exception& e) {
      if (attempt >= m_retryCount) exc::rethrow_with_trace("Failed to reopen hostfs file.", e);
    }
    util::sleep_ms(m_retryDelayMs);
  }
}

}  // namespace fslib::hostfs
