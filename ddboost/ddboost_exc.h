// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace ddboost {

// A failed call of the DD Boost library: the caller's line, then the
// library's description of the number, "%1. Err: %2". Serialised as the
// base's data followed by the number, as exc::runtime_exc_t with its code.
class ddboost_exc_t : public exc::exc_base_t {
 public:
  ddboost_exc_t(std::uint32_t error, const std::string& text);
  // "%1" and "%2" of the format are filled with the arguments.
  ddboost_exc_t(std::uint32_t error, const std::string& format, const std::string& a1);
  ddboost_exc_t(std::uint32_t error, const std::string& format, const std::string& a1, const std::string& a2);
  explicit ddboost_exc_t(CBufReader& reader);
  ddboost_exc_t(const ddboost_exc_t&) = default;
  ddboost_exc_t& operator=(const ddboost_exc_t&) = default;

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  void deserialize(CBufReader& reader) override;
  void serialize(cnt::CBufWriter& writer) const override;

  void SetError(std::uint32_t error, const std::string& text);
  std::uint32_t GetError() const { return m_error; }

 private:
  std::uint32_t m_error = 0;
};

// The library's text for a number; "n/a" (and an error line) when the
// library cannot be asked. Never throws.
std::string GetErrorText(std::uint32_t error);

}  // namespace ddboost
