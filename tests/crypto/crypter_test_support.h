// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstring>
#include <mutex>
#include <string>

#include "crypto/crypter/safe_decrypter.h"
#include "io/block/content_buf.h"

// Helpers of the tests of the block crypter and of what drives it.
namespace cryptotest {

// Counts the blocks a safe decrypter gave up on; the processing threads report concurrently.
class counting_sink_t : public alglib::crypter::ISafeDecryptionStatsSink {
 public:
  void OnDecryptionFailed() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_failures;
  }
  int failures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
  }

 private:
  std::mutex m_mutex;
  int m_failures = 0;
};

// A pooled content buffer holding `bytes`.
inline io::block::content_ref_t content(const std::string& bytes) {
  io::block::content_ref_t buffer = io::block::AllocContentBuf(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
  return buffer;
}

inline std::string bytes_of(const io::block::content_ref_t& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
}

}  // namespace cryptotest
