// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/filesys/filesys_browser.h"

namespace filesys {

// Retries a failed open of its carrier a number of times with a pause in
// between; the other operations are the carrier's. Each failure but the last
// is a warning on the "cli" channel; the last reaches the caller unchanged.
// The pause is taken on the calling thread.
class filesys_browser_with_open_retries_t : public filesys_browser_t {
 public:
  static constexpr std::int32_t kMinRetryCount = 1;
  static constexpr std::int32_t kMinRetryDelayMs = 100;

  // At least one attempt and at least 100 ms between attempts. A carrier
  // that already retries is returned itself, its own settings kept; an empty
  // one is refused.
  static std::shared_ptr<filesys_browser_i> create(std::shared_ptr<filesys_browser_i> carrier, std::int32_t retryCount,
                                                   std::int32_t retryDelayMs);

  std::int32_t GetItemKind(const std::wstring& name) override;
  filesys_object_ptr_t OpenFile(const std::wstring& name) override;
  filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override;
  std::wstring GetName() override;
  bool IsReadOnly() override;
  // The carrier's clone, wrapped with the same settings.
  std::shared_ptr<filesys_browser_i> CloneReadOnly() override;

  std::int32_t GetRetryCount() const { return m_retryCount; }
  std::int32_t GetRetryDelayMs() const { return m_retryDelayMs; }

  // Use create.
  filesys_browser_with_open_retries_t(std::shared_ptr<filesys_browser_i> carrier, std::int32_t retryCount,
                                      std::int32_t retryDelayMs);

 private:
  template <class Open>
  filesys_object_ptr_t OpenWithRetries(const std::wstring& name, const char* separator, const char* fallback,
                                       Open open);

  std::shared_ptr<filesys_browser_i> m_carrier;
  std::int32_t m_retryCount;
  std::int32_t m_retryDelayMs;
};

// The pause between two attempts, util::sleep_ms unless replaced: tests and
// fuzz targets that open many missing files through the disks' retrying
// browsers replace it. Returns the previous pause; null restores the
// default. Not to be replaced while browsers open files.
using open_retry_pause_t = void (*)(std::int32_t ms);
open_retry_pause_t set_open_retry_pause(open_retry_pause_t pause);

}  // namespace filesys
