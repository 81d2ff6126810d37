// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/core_options.h"

#include <atomic>

namespace util {
namespace {

// Holds the process-wide source of core settings, starting with built-in defaults. Readers load
// the current pointer atomically and installers exchange it, so a reader keeps the source it
// obtained alive even if another replaces it.
class default_core_options_t : public i_core_options_t {
 public:
  std::uint32_t GetBufReaderMaxDataSize() const override { return kDefaultBufReaderMaxDataSize; }
  std::int32_t GetMaxRwFlushCntr() const override { return kDefaultMaxRwFlushCntr; }
  // 14 days make 1209600000 ms, which fits 32 signed bits; 25 days would not.
  std::int32_t GetMtaThreadMaxIdleMs() const override { return kDefaultMtaThreadMaxIdleDays * kMsPerDay; }
  std::uint32_t GetPosixFileWriteRetryCount() const override { return kDefaultPosixFileWriteRetryCount; }

 private:
  static constexpr std::int32_t kMsPerDay = 86400000;
};

// The pointer is allocated and never freed, so the returned reference stays valid during exit as
// well.
const std::shared_ptr<const i_core_options_t>& defaults() {
  static const auto* options = new std::shared_ptr<const i_core_options_t>(std::make_shared<default_core_options_t>());
  return *options;
}

// Never destroyed: objects released at exit may still read an option.
std::atomic<std::shared_ptr<const i_core_options_t>>& installed_options() {
  static auto* options = new std::atomic<std::shared_ptr<const i_core_options_t>>(defaults());
  return *options;
}

}  // namespace

std::shared_ptr<const i_core_options_t> set_core_options(std::shared_ptr<const i_core_options_t> options) {
  // Null is replaced by the defaults, so the installed pointer is never null.
  return installed_options().exchange(options ? std::move(options) : defaults());
}

std::shared_ptr<const i_core_options_t> get_core_options() { return installed_options().load(); }

}  // namespace util
