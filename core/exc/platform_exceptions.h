// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace exc {

// A value outside its enumeration. Callers build the text from
// "Invalid enum value: [%1 (%2)], Enum type: [%3]".
class CInvalidEnumValue : public exc_base_t {
 public:
  explicit CInvalidEnumValue(const std::string& text) : exc_base_t(text) {}
  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// A wait that outlived its limit.
class CTimeIsOutExc : public exc_base_t {
 public:
  // "Timeout is exceeded. Duration: " and the clock form of the duration.
  explicit CTimeIsOutExc(std::uint64_t durationMs);
  explicit CTimeIsOutExc(const std::string& text) : exc_base_t(text) {}
  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// A failure status of the function-hooking kit. The status text is the first
// line and the caller's message the second. Only the lines travel through a
// binary stream; the status stays with the object and its copies.
class CMinHookExc : public exc_base_t {
 public:
  CMinHookExc(const std::string& message, std::int32_t status);
  std::int32_t get_status() const { return m_status; }
  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;

 private:
  std::int32_t m_status;
};

// The hooking kit's text for a status; "Unknown MH_STATUS: '%1'." outside -1..10.
std::string GetMinHookStatusText(std::int32_t status);

}  // namespace exc
