// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/filesys_browser_with_open_retries.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"

namespace filesys {
namespace {

// Puts a retry loop around the two open calls of another browser and forwards the rest to it. Both
// opens run through OpenWithRetries, which logs a failure, pauses through a replaceable function
// and tries again. OpenFileWithAccess, inherited from the base class, retries too, because it ends
// in OpenFileByFullPath on this object or on its wrapped read-only clone.
void SleepBetweenAttempts(std::int32_t ms) { util::sleep_ms(ms); }

std::atomic<open_retry_pause_t> g_pause{&SleepBetweenAttempts};

}  // namespace

open_retry_pause_t set_open_retry_pause(open_retry_pause_t pause) {
  return g_pause.exchange(pause ? pause : &SleepBetweenAttempts);
}

std::shared_ptr<filesys_browser_i> filesys_browser_with_open_retries_t::create(
    std::shared_ptr<filesys_browser_i> carrier, std::int32_t retryCount, std::int32_t retryDelayMs) {
  if (!carrier) {
    throw exc::runtime_exc_t("filesys_browser_with_open_retries_t::create(): Incorrect parameter <carrier: {null}>");
  }
  // Wrapping twice would multiply the attempts: 3 around 3 would make 9.
  if (std::dynamic_pointer_cast<filesys_browser_with_open_retries_t>(carrier)) return carrier;
  return std::make_shared<filesys_browser_with_open_retries_t>(std::move(carrier), retryCount, retryDelayMs);
}

// Out-of-range settings are raised rather than refused: a count of 0 becomes 1 and a delay of 20
// becomes 100.
filesys_browser_with_open_retries_t::filesys_browser_with_open_retries_t(std::shared_ptr<filesys_browser_i> carrier,
                                                                         std::int32_t retryCount,
                                                                         std::int32_t retryDelayMs)
    : m_carrier(std::move(carrier)),
      m_retryCount(std::max(retryCount, kMinRetryCount)),
      m_retryDelayMs(std::max(retryDelayMs, kMinRetryDelayMs)) {
  if (!m_carrier) {
    throw exc::runtime_exc_t("filesys_browser_with_open_retries_t::create(): Incorrect parameter <carrier: {null}>");
  }
}

std::int32_t filesys_browser_with_open_retries_t::GetItemKind(const std::wstring& name) {
  return m_carrier->GetItemKind(name);
}

std::wstring filesys_browser_with_open_retries_t::GetName() { return m_carrier->GetName(); }

bool filesys_browser_with_open_retries_t::IsReadOnly() { return m_carrier->IsReadOnly(); }

std::shared_ptr<filesys_browser_i> filesys_browser_with_open_retries_t::CloneReadOnly() {
  // Going through create means that a clone which already retries is not wrapped again.
  return create(m_carrier->CloneReadOnly(), m_retryCount, m_retryDelayMs);
}

// The separator starts with the quote that closes the file name in the warning. With a count of 3
// and a delay of 100, two failures log (1/3) and (2/3) and pause 200 ms in all; a third is
// rethrown. Only exceptions derived from std::exception are retried.
template <class Open>
filesys_object_ptr_t filesys_browser_with_open_retries_t::OpenWithRetries(const std::wstring& name,
                                                                          const char* separator, const char* fallback,
                                                                          Open open) {
  for (std::int32_t attempt = 0; attempt < m_retryCount; ++attempt) {
    try {
      return open();
    } catch (const std::exception& e) {
      if (attempt + 1 == m_retryCount) throw;
      logging::channels::cli().warning("Failed to create/open file '" + util::wstr_to_utf8_safe(name) + separator +
                                       e.what() + ".\n" + "  Retrying (" + util::to_str(attempt + 1) + "/" +
                                       util::to_str(m_retryCount) + ") in " + util::to_str(m_retryDelayMs) + " ms...");
    }
    // Placed after the handler, so the caught exception is released before the pause.
    g_pause.load()(m_retryDelayMs);
  }
  // Not reached while the count is at least 1, which the constructor ensures: the last attempt
  // returns or throws.
  throw exc::runtime_exc_t(fallback);
}

filesys_object_ptr_t filesys_browser_with_open_retries_t::OpenFile(const std::wstring& name) {
  return OpenWithRetries(name, "': ", "Failed to create/open file.", [&] { return m_carrier->OpenFile(name); });
}

filesys_object_ptr_t filesys_browser_with_open_retries_t::OpenFileByFullPath(const std::wstring& path) {
  return OpenWithRetries(path, "' by full path: ", "Failed to create/open file by full path.",
                         [&] { return m_carrier->OpenFileByFullPath(path); });
}

}  // namespace filesys
