// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/platform_exceptions.h"

#include <array>

#include "core/util/format.h"
#include "core/util/readable.h"

namespace exc {

std::shared_ptr<exc_base_t> CInvalidEnumValue::clone() const { return std::make_shared<CInvalidEnumValue>(*this); }

void CInvalidEnumValue::rethrow() const { throw CInvalidEnumValue(*this); }

CTimeIsOutExc::CTimeIsOutExc(std::uint64_t durationMs)
    : exc_base_t("Timeout is exceeded. Duration: " + util::duration_to_clock_str(durationMs)) {}

std::shared_ptr<exc_base_t> CTimeIsOutExc::clone() const { return std::make_shared<CTimeIsOutExc>(*this); }

void CTimeIsOutExc::rethrow() const { throw CTimeIsOutExc(*this); }

CMinHookExc::CMinHookExc(const std::string& message, std::int32_t status)
    : exc_base_t(GetMinHookStatusText(status)), m_status(status) {
  add_msg(message);
}

std::shared_ptr<exc_base_t> CMinHookExc::clone() const { return std::make_shared<CMinHookExc>(*this); }

void CMinHookExc::rethrow() const { throw CMinHookExc(*this); }

std::string GetMinHookStatusText(std::int32_t status) {
  // Statuses -1 to 10, in order.
  static const std::array<const char*, 12> kTexts = {
      "Unknown error.",
      "Successful.",
      "MinHook is already initialized.",
      "MinHook is not initialized yet, or already uninitialized.",
      "The hook for the specified target function is already created.",
      "The hook for the specified target function is not created yet.",
      "The hook for the specified target function is already enabled.",
      "The hook for the specified target function is not enabled yet, or already disabled.",
      "The specified pointer is invalid. It points the address of non-allocated and/or non-executable region.",
      "The specified target function cannot be hooked.",
      "Failed to allocate memory.",
      "Failed to change the memory protection.",
  };
  if (status < -1 || status > 10) return util::str_format("Unknown MH_STATUS: '%1'.", util::to_str(status));
  return kTexts[static_cast<std::size_t>(status + 1)];
}

}  // namespace exc
