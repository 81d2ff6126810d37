// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

class CBufReader;

// A failed call of the Catalyst client library: the SDK's non-zero status
// and, as the first user line, the library's own text for it followed by
// ". Err: " and the status; a text of the caller follows as the second line.
namespace storeonce {

class storeonce_exc_t : public exc::exc_base_t {
 public:
  explicit storeonce_exc_t(std::int32_t number);
  storeonce_exc_t(std::int32_t number, const std::string& text);
  // Formats with "%1".."%4" (util::str_format_numbered).
  storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1);
  storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1, const std::string& a2);
  storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1, const std::string& a2,
                  const std::string& a3);
  storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1, const std::string& a2,
                  const std::string& a3, const std::string& a4);
  // The binary form: the base's lines and attributes, then the number as
  // exc::runtime_exc_t writes its code.
  explicit storeonce_exc_t(CBufReader& reader);

  // As the SDK returned it; the lines print it signed.
  std::int32_t GetStatus() const { return static_cast<std::int32_t>(m_number); }
  std::uint32_t GetErrorNumber() const { return m_number; }

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  void deserialize(CBufReader& reader) override;
  void serialize(cnt::CBufWriter& writer) const override;

 private:
  void SetError(std::int32_t number, const std::string& text);

  std::uint32_t m_number = 0;
};

// The library's text for a number; "n/a" when the library cannot be had or
// lacks the function. Loads the library when it is not loaded yet.
std::string ErrorNumToString(std::int32_t number);

}  // namespace storeonce
