// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>

#include <cstdint>
#include <string>
#include <vector>

// What an S3 or Glacier operation accepts of an answer, judged on its headers
// before the HTTP library reads the body. The library keeps a whole chunk of
// a chunked body in a buffer of its own, without limit, before any byte of
// it reaches the response buffer that bounds the body; so a chunked body is
// read only where the service sends that framing, and refused from the
// headers elsewhere.
namespace amazon_rest {

struct SAnswerRule {
  // Implicit: most operations state no more than their limit.
  SAnswerRule(std::uint64_t maxBody) : maxBodyBytes(maxBody) {}

  // Most body bytes the operation holds.
  std::uint64_t maxBodyBytes;
  // Object data: a body must carry its length, so that a connection closed
  // early is not taken for the end of the object.
  bool lengthRequired = false;
  // The success statuses the operation takes; empty: any 2xx.
  std::vector<std::uint16_t> statuses;
};

// HEAD answers and 1xx, 204 and 304 carry no body.
bool AnswerHasBody(const web::http::method& method, web::http::status_code status);

// The announced body length; none when the answer names no Content-Length.
// Repeated Content-Length headers (the library joins them with ", ") must
// agree, or the length is ambiguous: that throws exc::runtime_exc_t.
bool GetAnnouncedLength(const web::http::http_response& response, std::uint64_t& length);
bool GetAnnouncedLength(const web::http::http_headers& headers, std::uint64_t& length);

// Throws exc::runtime_exc_t naming the fault when the headers break the rule:
// an ambiguous or too large Content-Length, a chunked body where
// chunkedAllowed is false or a length is required, or no length where one
// is required. `maxBodyBytes` is the limit that applies to this answer (an
// error answer has a smaller one than the result it replaces).
void CheckAnswerFraming(const web::http::http_response& response, bool hasBody, std::uint64_t maxBodyBytes,
                        bool lengthRequired, bool chunkedAllowed);

// Throws web::http::http_exception, which the retry policy retries, when an
// answer with a Content-Length ended with another number of body bytes
// (`received`): WinHTTP under wine reports an answer cut midway as whole.
void CheckAnswerComplete(const web::http::http_response& response, bool hasBody, std::uint64_t received);

// Throws exc::runtime_exc_t when a status is not one of `statuses` (none:
// any is taken); `what` names the request.
void CheckExpectedStatus(web::http::status_code status, const std::vector<std::uint16_t>& statuses,
                         const std::string& what);

}  // namespace amazon_rest
