// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

namespace amazon_rest {

// A service's error answer: the user line, plus what callers act on (the
// HTTP status, the service's error code and a credential/permission flag).
// The three fields survive clone and rethrow, not serialisation.
class CAmazonRestApiException : public exc::exc_base_t {
 public:
  CAmazonRestApiException(std::uint16_t status, const std::string& message, bool accessDenied);
  CAmazonRestApiException(std::uint16_t status, const std::string& message, const std::string& details,
                          bool accessDenied);
  CAmazonRestApiException(std::uint16_t status, const std::string& message, const std::string& details,
                          const std::string& errorCode, bool accessDenied);

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;

  std::uint16_t GetStatusCode() const { return m_statusCode; }
  const std::string& GetErrorCode() const { return m_errorCode; }
  bool IsAccessDenied() const { return m_accessDenied; }

  static std::string MakeMessage(std::uint16_t status, const std::string& errorCode, const std::string& message);

 private:
  std::string m_errorCode;
  std::uint16_t m_statusCode;
  bool m_accessDenied;
};

}  // namespace amazon_rest
