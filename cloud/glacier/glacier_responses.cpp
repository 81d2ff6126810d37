// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_responses.h"

#include <array>
#include <exception>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_vaults.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "cloud/throttled_stream_buf.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace amazon_rest::glacier {

namespace {

// Error codes that concern the caller's credentials or rights.
constexpr std::array<const char*, 4> kAccessErrorWords = {"AccessDeniedException", "ExpiredTokenException",
                                                          "InvalidSignatureException", "UnrecognizedClientException"};

// Looks for the code anywhere in the text, case-sensitively. That serves both forms
// CheckErrorResponse may pass: the built message, which holds the code after "Code: ", and the raw
// body when the error document could not be parsed.
bool NamesAccessError(const std::string& message) {
  for (const char* word : kAccessErrorWords) {
    if (message.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The body may be in one of two places. If the response was given a throttled buffer to write to,
// the bytes are copied from its memory and can be read again; otherwise they are extracted from
// the message, which uses them up.
std::vector<std::uint8_t> ReadBodyBytes(web::http::http_response& response) {
  const auto& out = response._get_impl()->outstream();
  if (out.is_valid()) {
    const auto base = out.streambuf().get_base();
    // The cast gives null for any other kind of stream buffer, and the read then falls through to
    // the message's own body.
    if (const auto received = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(base)) {
      const auto bytes = received->GetMemDev()->get_buffer();
      return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    }
  }
  // get() blocks, so this should be called only once the body has arrived, as it has in the
  // client's continuations.
  return response.extract_vector().get();
}

web::json::value ReadJsonBody(web::http::http_response& response) {
  std::vector<std::uint8_t> bytes = ReadBodyBytes(response);
  // The library's extraction reads the message's own body, with its
  // content-type test; the received bytes become that body.
  response.set_body(std::move(bytes));
  return response.extract_json().get();
}

// A 2xx answer returns before its body is touched, which leaves the body for the reader that
// follows. Continuations therefore call this first, before they take a header or a record from the
// answer.
void CheckErrorResponse(web::http::http_response response) {
  const web::http::status_code status = response.status_code();
  if (status >= 200 && status < 300) return;
  if (status < 400) {
    // A redirect: the request was not carried out where it was sent.
    const std::string location = GetResponseHeaderOrDefault(response, "Location", "");
    const std::string statusText = util::to_str(status);
    std::string message;
    if (status < 200)
      message =
          util::str_format("The service answered status %1, which is no final answer; nothing was done.", statusText);
    else if (location.empty())
      message = util::str_format(
          "The service redirects the request (status %1) without naming where to; nothing was done.", statusText);
    else
      message = util::str_format("The service redirects the request (status %1) to '%2'; nothing was done.", statusText,
                                 location);
    // The last argument is false because a redirect says nothing about the caller's credentials or
    // rights.
    throw CAmazonRestApiException(static_cast<std::uint16_t>(status), message, false);
  }
  std::vector<std::uint8_t> bytes = ReadBodyBytes(response);
  // The buffer caps the body while it arrives; one that had arrived before
  // the cap was lowered is cut here.
  if (bytes.size() > kMaxErrorBodyBytes) bytes.resize(kMaxErrorBodyBytes);
  std::string message;
  std::string details;
  try {
    // The message gets a copy, since the handler below still needs the bytes if parsing fails.
    response.set_body(std::vector<std::uint8_t>(bytes));
    const SErrorResponse error = SErrorResponse::FromJson(response.extract_json().get());
    message = "Glacier error: " + error.Message + "\nCode: " + error.Code;
    details = "Type: " + error.Type;
  } catch (const std::exception& e) {
    logging::channels::aws().error_exc("Failed to parse Amazon Glacier error response", e);
    // The assignment replaces whatever the failed attempt left in the message, so the exception
    // carries the body text alone. Clearing the details does the same for them.
    message.assign(bytes.begin(), bytes.end());
    details.clear();
  }
  throw CAmazonRestApiException(static_cast<std::uint16_t>(status), message, details, NamesAccessError(message));
}

// Both checks come before the record is returned, so the caller never receives bytes that
// contradict their hash or their range.
SArchiveData MakeArchiveJobOutput(web::http::http_response& response, const std::string& vaultName, bool ranged) {
  SArchiveData result;
  result.Data = ReadBodyBytes(response);
  const std::string received = GetResponseHeaderOrDefault(response, "x-amz-sha256-tree-hash", "");
  // Glacier sends a tree hash for a range only when the range is aligned to the hash tree, so a
  // missing header is no error.
  if (!received.empty()) {
    const std::string computed = ToHex(CalcTreeHash(result.Data));
    if (computed != received)
      throw exc::runtime_exc_t("SHA256 Tree Hash mismatch - received: '%1', computed: '%2'", received, computed);
  }
  result.Offset = 0;
  result.TotalObjectSize = result.Data.size();
  if (ranged) {
    // For "bytes 1048576-2097151/5000000" the body must hold 1048576 bytes: last minus first is
    // 1048575, one less than the size. The order of the ends is tested first because the unsigned
    // difference would wrap. An empty body needs its own test, as its size minus one wraps to the
    // largest value.
    const SContentRange range = ParseContentRange(response);
    // Bytes that disagree with the range they claim to be would land at
    // the wrong place of a restored file.
    if (range.last < range.first || range.last - range.first != result.Data.size() - 1 || result.Data.empty() ||
        range.total <= range.last)
      throw exc::runtime_exc_t(
          "The job output holds %1 bytes, which does not match its Content-Range (bytes %2-%3/%4).", result.Data.size(),
          range.first, range.last, range.total);
    result.Offset = range.first;
    result.TotalObjectSize = range.total;
  }
  result.VaultName = vaultName;
  // A fixed text, so that a reader can tell the description was not taken from the answer.
  result.ArchiveDescription = "<not received>";
  return result;
}

}  // namespace amazon_rest::glacier
