// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/response_text.h"

#include <vector>

#include "cloud/s3_request_stats.h"
#include "cloud/throttled_stream_buf.h"
#include "cloud/lib_text.h"

namespace amazon_rest::s3 {

// Turns a response into text in two steps: bytes held by a throttled stream buffer are first made
// the response's own body, then the HTTP library extracts and decodes that body asynchronously.
pplx::task<std::string> ReadResponseText(web::http::http_response response) {
  const auto base = response._get_impl()->outstream().streambuf().get_base();
  if (const auto throttled = std::dynamic_pointer_cast<cpprest::CThrottledStreamBufBase<unsigned char>>(base)) {
    const auto bytes = throttled->GetMemDev()->get_buffer();
    std::vector<unsigned char> body(bytes->begin(), bytes->end());
    // Counted before the move, after which the size of body can't be relied on.
    CAmazonS3RestApiContext::IncreaseReceivedBytes(body.size());
    response.set_body(std::move(body));
  }
  const auto& headers = response.headers();
  const auto contentType = headers.find(web::http::header_names::content_type);
  const bool honourType = contentType != headers.end() && contentType->second.find(U("charset")) != utility::string_t::npos;
  // The argument means "ignore the content type", hence the negation.
  return response.extract_utf8string(!honourType);
}

}  // namespace amazon_rest::s3
