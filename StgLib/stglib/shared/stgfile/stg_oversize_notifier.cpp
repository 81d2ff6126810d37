// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_oversize_notifier.h"

#include <exception>

#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace stglib::shared {

namespace {

constexpr std::uint64_t kMebibyte = 1048576;
constexpr unsigned kTebibyteShift = 40;

std::uint64_t OptionLimitBytes() {
  const std::int32_t megabytes = CAgentOptions::Instance().GetStgOversizeLimitMb();
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(megabytes)) * kMebibyte;
}

bool ArmsFor(const std::string& effectivePath) {
  try {
    return IsOversizeReported(effectivePath);
  } catch (const std::exception& e) {
    logging::channels::stg().warning_exc("Failed to enable oversize Notification, file: %1", effectivePath, e);
    return false;
  }
}

}  // namespace

CStgOversizeNotifier::CStgOversizeNotifier(const std::string& effectivePath)
    : CStgOversizeNotifier(effectivePath, OptionLimitBytes(), CCommonLibCtx::Instance()->GetCoutMultiplexor(),
                           ArmsFor(effectivePath)) {}

CStgOversizeNotifier::CStgOversizeNotifier(const std::string& effectivePath, std::uint64_t limitBytes,
                                           std::shared_ptr<io::CCoutMultiplexor> coutMultiplexor, bool armed)
    : m_coutMultiplexor(std::move(coutMultiplexor)), m_limit(limitBytes), m_armed(armed), m_path(effectivePath) {}

void CStgOversizeNotifier::Check(std::uint64_t newEnd) {
  if (!m_armed || newEnd < m_limit) return;
  m_armed = false;
  try {
    logging::channels::stg().info(
        util::str_format("The size of the storage file '%1' reached the notification limit '%2'.", m_path, newEnd));
    logging::trace_t trace(logging::channels::stg(), "Sending storage oversize notification.");
    const std::string text = util::str_format(
        "Backup file [%1] size exceeds %2 TB. Make sure backup repository's file system supports extra large files.",
        m_path, m_limit >> kTebibyteShift);
    if (m_coutMultiplexor) m_coutMultiplexor->WriteNamedNotification("stg_oversize", text);
    trace.finish_with_message("Notification delivered to job.");
  } catch (const std::exception& e) {
    logging::channels::stg().warning_exc("Failed to check whether size of storage '%1' exceeds oversize limit '%2'.",
                                         m_path, m_limit, e);
  }
}

}  // namespace stglib::shared
