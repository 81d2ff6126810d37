// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/request_body.h"

#include <cpprest/containerstream.h>

#include <stdexcept>

#include "cloud/lib_text.h"
#include "cloud/throttled_stream_buf.h"

namespace amazon_rest {

namespace {
constexpr const char* kOctetStream = "application/octet-stream";
}  // namespace

CRequestBody::CRequestBody(std::shared_ptr<cnt::array_t<char>> data,
                           std::shared_ptr<io::CNetworkTrottlingCtx> throttling)
    : m_length(data->size()), m_contentType(kOctetStream) {
  m_stream = Concurrency::streams::basic_istream<std::uint8_t>(
      cpprest::CThrottledStreamBuf<unsigned char>(std::move(data), std::move(throttling)));
  m_hasStream = true;
}

CRequestBody::CRequestBody(std::vector<unsigned char>&& data) : m_length(data.size()), m_contentType(kOctetStream) {
  m_stream = Concurrency::streams::bytestream::open_istream(std::move(data));
  m_hasStream = true;
}

CRequestBody::CRequestBody(std::string&& text) : m_length(text.size()), m_contentType("text/plain; charset=utf-8") {
  // The library's byte stream over a std::string calls a char buffer through
  // the unsigned char interface (undefined behaviour); the documents are
  // small, so they are copied into bytes once.
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  text.clear();
  m_stream = Concurrency::streams::bytestream::open_istream(std::move(bytes));
  m_hasStream = true;
}

void CRequestBody::AttachTo(web::http::http_request& request) const {
  if (!m_hasStream) return;
  auto buffer = m_stream.streambuf();
  if (const auto stored = buffer.exception()) std::rethrow_exception(stored);
  if (!buffer.can_read()) throw std::runtime_error("stream not set up for input of data");
  buffer.seekpos(0, std::ios_base::in);
  request.set_body(m_stream, m_length, ToLibText(m_contentType));
}

}  // namespace amazon_rest
