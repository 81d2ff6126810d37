// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace exc {

// A failed COM call and its HRESULT. Lines: the system's text for the
// HRESULT (when it has one) followed by " Error code: 0x" and its eight
// lower-case hexadecimal digits, then the caller's message.
class com_exc_t : public exc_base_t {
 public:
  com_exc_t(const std::string& message, std::int32_t hresult);
  // Read from the binary form, as deserialize reads it.
  explicit com_exc_t(CBufReader& reader);
  com_exc_t(const com_exc_t&) = default;
  com_exc_t& operator=(const com_exc_t&) = default;

  std::int32_t get_code() const { return m_code; }

  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  void deserialize(CBufReader& reader) override;
  // The base's data, then the HRESULT as 32 bits.
  void serialize(cnt::CBufWriter& writer) const override;

 protected:
  // For the service's own exceptions, whose first line is theirs.
  struct lines_t {};
  com_exc_t(lines_t, const std::string& first, const std::string& message, std::int32_t hresult);

 private:
  struct empty_t {};
  explicit com_exc_t(empty_t) {}

  std::int32_t m_code = 0;
};

// "<system text> Error code: 0x<8 digits>", or without the text where the
// system has none (the Linux build never has one).
std::string com_error_line(std::int32_t hresult);
// The system's text alone, empty when it has none.
std::string com_error_text(std::int32_t hresult);

}  // namespace exc
