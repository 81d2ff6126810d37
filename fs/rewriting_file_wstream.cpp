// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/rewriting_file_wstream.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace fslib {

namespace {

// Passes writes to a base stream while filling a memory copy, and uses that copy to repair a
// failed close. Write and WriteZeroes check the room, extend the copy, then call the base stream.
// Close loops: it closes the base stream and, on failure, asks the policy, drops the stream,
// pauses and lets Rewrite fill a new one. The pause goes through one function pointer shared by
// all streams of the process.
void RealSleep(std::int32_t milliseconds) {
  // sleep_for resumes after a signal with the time left.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Atomic because SetSleepCall may replace it while a Close on another thread reads it.
std::atomic<rewriting_file_wstream_t::sleep_call_t> g_sleep{&RealSleep};

file_wstream_ptr_t CreateBase(IFileWStreamFactory& factory) {
  file_wstream_ptr_t stream = factory.CreateStream();
  if (!stream) throw exc::runtime_exc_t("Failed to create base file write stream (nullptr returned)");
  return stream;
}

}  // namespace

rewriting_file_wstream_t::sleep_call_t rewriting_file_wstream_t::SetSleepCall(sleep_call_t call) {
  // Null is turned into RealSleep, so Close can call the pointer without a test. The previous call
  // is returned for the caller to put back.
  return g_sleep.exchange(call ? call : &RealSleep);
}

rewriting_file_wstream_t::rewriting_file_wstream_t(std::uint64_t expectedSize,
                                                   std::shared_ptr<IFileWStreamFactory> factory,
                                                   std::shared_ptr<IRetryableFilePolicy> policy)
    : m_factory(std::move(factory)), m_policy(std::move(policy)), m_copy(expectedSize) {
  m_base = CreateBase(*m_factory);
}

// Relies on m_written never passing the copy's size, so the subtraction cannot wrap. With 10 bytes
// expected and 8 written, 2 more pass; 3 are refused and reported as 11.
void rewriting_file_wstream_t::CheckRoom(std::uint64_t size) const {
  // Compared without forming written + size, which could wrap.
  if (size > m_copy.size() - m_written) {
    const std::uint64_t attempted = size > UINT64_MAX - m_written ? UINT64_MAX : m_written + size;
    throw exc::runtime_exc_t("File wstream overflow, expected size is [%1] bytes, but attempted to write [%2] bytes",
                             static_cast<std::uint64_t>(m_copy.size()), attempted);
  }
}

std::uint64_t rewriting_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  CheckRoom(size);
  // The bytes are copied and counted before the base stream sees them, so they stay counted if its
  // Write throws; repeating the call would add them twice.
  if (size != 0) std::memcpy(m_copy.data() + m_written, buffer, size);
  m_written += size;
  return m_base->Write(buffer, size);
}

std::uint64_t rewriting_file_wstream_t::WriteZeroes(std::uint64_t size) {
  CheckRoom(size);
  if (size != 0) std::memset(m_copy.data() + m_written, 0, size);
  m_written += size;
  return m_base->WriteZeroes(size);
}

std::uint64_t rewriting_file_wstream_t::Seek(std::uint64_t offset) { return m_base->Seek(offset); }
std::string rewriting_file_wstream_t::GetPath() const { return m_base->GetPath(); }
void rewriting_file_wstream_t::Flush() { m_base->Flush(); }

std::shared_ptr<exc::exc_base_t> rewriting_file_wstream_t::Rewrite() {
  try {
    m_base = CreateBase(*m_factory);
    m_base->Write(m_copy.data(), m_copy.size());
    return nullptr;
  } catch (const std::exception& e) {
    logging::channels::fs().warning_exc("[RewritingFileWStream] Failed to rewrite data", e);
    // Cloned because Close rethrows it on its next turn, after this handler has ended.
    return exc::clone_exception(e);
  }
}

void rewriting_file_wstream_t::Close(const finalize_arg_t& finalizeArg) {
  if (m_written != m_copy.size())
    throw exc::runtime_exc_t("File wstream is incomplete, expected size is [%1] bytes, but [%2] bytes were written",
                             static_cast<std::uint64_t>(m_copy.size()), m_written);
  // With limited_retry_policy_t and a limit of 2, failures 1 and 2 are retried and failure 3
  // leaves Close.
  std::int32_t attempt = 0;
  std::shared_ptr<exc::exc_base_t> pending;
  for (;;) {
    std::int32_t pauseMs = 0;
    try {
      // A failed rewrite counts as one more failed close.
      if (pending) pending->rethrow();
      // The base stream is empty here when an earlier Close gave up after a rewrite that got no
      // stream.
      if (!m_base) throw exc::runtime_exc_t("Failed to create base file write stream (nullptr returned)");
      m_base->Close(finalizeArg);
      return;
    } catch (const std::exception& e) {
      ++attempt;
      const auto [retry, pause] = m_policy->ShouldRetry(attempt, e);
      pauseMs = pause;
      logging::channels::fs().warning_exc(
          util::str_format("[RewritingFileWStream] Close operation failed, attempt [%1], should retry [%2], timeout "
                           "[%3] ms.",
                           attempt, retry ? "true" : "false", pause),
          e);
      if (!retry) throw;
    }
    // The failed stream is let go before the pause and before the factory is asked for the next
    // one.
    m_base.reset();
    if (pauseMs > 0) g_sleep.load()(pauseMs);
    pending = Rewrite();
  }
}

}  // namespace fslib
