// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "fs/file_streams.h"

namespace exc {
class exc_base_t;
}

namespace fslib {

// Makes a fresh write stream to one target each time it is asked (an
// upload that starts over). May return null.
class IFileWStreamFactory {
 public:
  virtual ~IFileWStreamFactory() = default;
  virtual file_wstream_ptr_t CreateStream() = 0;
};

// Decides, after the attempt-th failed close, whether to try again and
// how many milliseconds to wait first.
class IRetryableFilePolicy {
 public:
  virtual ~IRetryableFilePolicy() = default;
  virtual std::pair<bool, std::int32_t> ShouldRetry(std::int32_t attempt, const std::exception& failure) = 0;
};

// Retries while attempt is at most `limit`, each time after `pauseMs`.
class limited_retry_policy_t : public IRetryableFilePolicy {
 public:
  limited_retry_policy_t(std::int32_t limit, std::int32_t pauseMs) : m_limit(limit), m_pauseMs(pauseMs) {}
  std::pair<bool, std::int32_t> ShouldRetry(std::int32_t attempt, const std::exception&) override {
    return attempt <= m_limit ? std::make_pair(true, m_pauseMs) : std::make_pair(false, 0);
  }

 private:
  std::int32_t m_limit;
  std::int32_t m_pauseMs;
};

// A write stream of a file of known size that keeps a copy of everything
// written, so that a failed close can be repaired: the base stream is
// dropped, a fresh one is made by the factory, the whole file is written
// again from the copy and the close is tried again, as the policy allows.
// Writes are sequential: the copy follows the bytes accepted, Seek only
// moves the base stream. The copy costs the expected size in memory for
// the stream's life. One thread uses the stream; Close may sleep.
class rewriting_file_wstream_t : public file_wstream_t {
 public:
  // "Failed to create base file write stream (nullptr returned)" when the
  // factory gives nothing.
  rewriting_file_wstream_t(std::uint64_t expectedSize, std::shared_ptr<IFileWStreamFactory> factory,
                           std::shared_ptr<IRetryableFilePolicy> policy);
  // Does not close the base stream.
  ~rewriting_file_wstream_t() override = default;

  std::uint64_t Seek(std::uint64_t offset) override;
  // "File wstream overflow, expected size is [%1] bytes, but attempted to
  // write [%2] bytes" beyond the expected size; nothing is taken then.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t WriteZeroes(std::uint64_t size) override;
  std::string GetPath() const override;
  void Flush() override;
  // Fails without completing the target when fewer bytes than expected
  // were written ("File wstream is incomplete, expected size is [%1]
  // bytes, but [%2] bytes were written"): a rewrite would pad the rest with
  // zeros and pass a truncated file off as whole.
  void Close(const finalize_arg_t& finalizeArg) override;

  std::uint64_t GetWritten() const { return m_written; }

  // The pause before a rewrite; tests replace it. Null restores the real sleep.
  using sleep_call_t = void (*)(std::int32_t milliseconds);
  static sleep_call_t SetSleepCall(sleep_call_t call);

 private:
  void CheckRoom(std::uint64_t size) const;
  // Null on success, else the failure (already logged).
  std::shared_ptr<exc::exc_base_t> Rewrite();

  std::shared_ptr<IFileWStreamFactory> m_factory;
  file_wstream_ptr_t m_base;
  std::shared_ptr<IRetryableFilePolicy> m_policy;
  std::uint64_t m_written = 0;
  std::vector<char> m_copy;
};

}  // namespace fslib
