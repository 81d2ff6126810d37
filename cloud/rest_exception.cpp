// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/rest_exception.h"

#include "core/util/format.h"

namespace amazon_rest {

// Builds the error thrown for a service's failure answer. The shorter constructors pass empty
// strings on to the full one, which composes the user line and stores the fields callers query.
CAmazonRestApiException::CAmazonRestApiException(std::uint16_t status, const std::string& message, bool accessDenied)
    : CAmazonRestApiException(status, message, std::string(), std::string(), accessDenied) {}

CAmazonRestApiException::CAmazonRestApiException(std::uint16_t status, const std::string& message,
                                                 const std::string& details, bool accessDenied)
    : CAmazonRestApiException(status, message, details, std::string(), accessDenied) {}

// The base is built first, from a static function, because no member exists yet at that point.
// Details go to the trace, not into the user line.
CAmazonRestApiException::CAmazonRestApiException(std::uint16_t status, const std::string& message,
                                                 const std::string& details, const std::string& errorCode,
                                                 bool accessDenied)
    : exc::exc_base_t(MakeMessage(status, errorCode, message)),
      m_errorCode(errorCode),
      m_statusCode(status),
      m_accessDenied(accessDenied) {
  if (!details.empty()) add_trace_msg(details);
}

std::shared_ptr<exc::exc_base_t> CAmazonRestApiException::clone() const {
  return std::make_shared<CAmazonRestApiException>(*this);
}

// Throws a copy under the concrete type, so a handler for CAmazonRestApiException still matches.
void CAmazonRestApiException::rethrow() const { throw CAmazonRestApiException(*this); }

std::string CAmazonRestApiException::MakeMessage(std::uint16_t status, const std::string& errorCode,
                                                 const std::string& message) {
  // A message takes precedence and the error code is then left out of the line; the code appears
  // only when the message is empty.
  if (!message.empty())
    return util::str_format_numbered("Amazon REST error: '%1', error code: %2", message, std::to_string(status));
  return util::str_format_numbered("Unspecified Amazon REST error: '%1', status code: %2", errorCode,
                                   std::to_string(status));
}

}  // namespace amazon_rest
