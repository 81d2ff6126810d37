// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/answer_rules.h"

#include <algorithm>
#include <cctype>

#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "cloud/lib_text.h"

namespace amazon_rest {

namespace {

// Judges an HTTP answer in separate steps: its framing from the headers alone, its completeness
// from the count of body bytes received, and its status against a list. The framing and
// completeness checks share the same reading of Content-Length and Transfer-Encoding, and in both
// a chunked body is not measured against an announced length. A broken rule is reported by an
// exception, so a plain return means the answer passed.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Hands back the header's text unchanged for use in messages, even when it names no chunks;
// without the header, value is left as it was. Case is ignored, so "gzip, Chunked" counts.
bool IsChunked(const web::http::http_headers& headers, std::string& value) {
  const auto found = headers.find(web::http::header_names::transfer_encoding);
  if (found == headers.end()) return false;
  value = FromLibText(found->second);
  std::string lower = value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The library decodes chunks whenever the word appears anywhere in it.
  return lower.find("chunked") != std::string::npos;
}

}  // namespace

bool AnswerHasBody(const web::http::method& method, web::http::status_code status) {
  // Error answers such as 404 count as having a body; 1xx answers drop out through the lower
  // bound.
  return method != web::http::methods::HEAD && status >= 200 && status != 204 && status != 304;
}

bool GetAnnouncedLength(const web::http::http_response& response, std::uint64_t& length) {
  return GetAnnouncedLength(response.headers(), length);
}

// When the header is missing, length is left untouched, so the result must be tested before length
// is used.
bool GetAnnouncedLength(const web::http::http_headers& headers, std::uint64_t& length) {
  const auto found = headers.find(web::http::header_names::content_length);
  if (found == headers.end()) return false;
  const std::string value = FromLibText(found->second);
  bool seen = false;
  std::size_t from = 0;
  // Walks the comma-separated items. "5, 5" gives 5, "5, 6" throws as ambiguous, and "5," throws
  // because its last item is empty.
  for (;;) {
    const std::size_t comma = value.find(',', from);
    const std::string item = Trim(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    // Signs, inner spaces and other non-digits are refused before the conversion. Twenty digits
    // are enough for the largest 64-bit value, 18446744073709551615.
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos || item.size() > 20)
      throw exc::runtime_exc_t("The answer's Content-Length '%1' is not a number of bytes.", value);
    const std::uint64_t number = StrToUInt64(item);
    if (seen && number != length)
      throw exc::runtime_exc_t("The answer carries differing Content-Length values '%1': its length is ambiguous.",
                               value);
    length = number;
    seen = true;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return true;
}

void CheckAnswerComplete(const web::http::http_response& response, bool hasBody, std::uint64_t received) {
  std::uint64_t announced = 0;
  std::string encoding;
  // Without a body, with chunks or without a length there is nothing to compare, and the answer
  // passes.
  if (!hasBody || IsChunked(response.headers(), encoding) || !GetAnnouncedLength(response, announced)) return;
  if (received != announced)
    throw web::http::http_exception(ToLibText(util::str_format(
        "The answer ended after %1 of the %2 body bytes it announced.", util::to_str(received), util::to_str(announced))));
}

void CheckAnswerFraming(const web::http::http_response& response, bool hasBody, std::uint64_t maxBodyBytes,
                        bool lengthRequired, bool chunkedAllowed) {
  std::uint64_t announced = 0;
  // Read even without a body: a HEAD answer's length is the object's size.
  const bool hasLength = GetAnnouncedLength(response, announced);
  // The size limit is for bodies: a HEAD answer announcing 5 GiB passes under a limit of 1 MiB. A
  // malformed length has already thrown by now, body or not.
  if (!hasBody) return;
  const std::string status = util::to_str(response.status_code());
  std::string encoding;
  if (IsChunked(response.headers(), encoding)) {
    if (lengthRequired)
      throw exc::runtime_exc_t(
          "The answer (status %1) sends object data in chunks (Transfer-Encoding '%2') instead of naming its length; "
          "it is refused before its body is read.",
          status, encoding);
    if (!chunkedAllowed)
      throw exc::runtime_exc_t(
          "The answer (status %1) is sent in chunks (Transfer-Encoding '%2'), which the service does not do for this "
          "request; it is refused before its body is read.",
          status, encoding);
    // An allowed chunked answer leaves here without a size check, since chunks name no total in
    // advance.
    return;
  }
  if (hasLength) {
    // A body of exactly the limit is accepted.
    if (announced > maxBodyBytes)
      throw exc::runtime_exc_t("The response announces a body of %1 bytes, larger than its limit of %2 bytes.",
                               util::to_str(announced), util::to_str(maxBodyBytes));
    return;
  }
  // With neither chunks nor a length, the answer passes unless the operation insists on a length.
  if (lengthRequired)
    throw exc::runtime_exc_t(
        "The answer (status %1) names no Content-Length for its object data, so a body cut short by the connection "
        "could not be told from a whole one.",
        status);
}

void CheckExpectedStatus(web::http::status_code status, const std::vector<std::uint16_t>& statuses,
                         const std::string& what) {
  if (statuses.empty() ||
      std::find(statuses.begin(), statuses.end(), static_cast<std::uint16_t>(status)) != statuses.end())
    return;
  std::string expected;
  // Joins the accepted codes for the message: 200 and 204 become "200 or 204".
  for (const std::uint16_t one : statuses) expected += (expected.empty() ? "" : " or ") + util::to_str(one);
  throw exc::runtime_exc_t("The answer to %1 has status %2 where %3 was expected; it is not taken as done.", what,
                           util::to_str(status), expected);
}

}  // namespace amazon_rest
