// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>
#include <cpprest/streams.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io/array.h"
#include "io/throttling.h"

namespace amazon_rest {

// What a request sends: a stream over the data, its length and content
// type. Copies share the stream, which every attempt rewinds.
class CRequestBody {
 public:
  // No body.
  CRequestBody() = default;
  // Object data, read in place through the throttling context.
  CRequestBody(std::shared_ptr<cnt::array_t<char>> data, std::shared_ptr<io::CNetworkTrottlingCtx> throttling);
  CRequestBody(std::vector<unsigned char>&& data);
  // An XML document, as "text/plain; charset=utf-8".
  CRequestBody(std::string&& text);

  std::uint64_t GetLength() const { return m_length; }
  const std::string& GetContentType() const { return m_contentType; }
  bool HasStream() const { return m_hasStream; }
  // Rewinds the stream and makes it the request's body; a body without
  // a stream leaves the request as it is.
  void AttachTo(web::http::http_request& request) const;

 private:
  Concurrency::streams::basic_istream<std::uint8_t> m_stream;
  std::uint64_t m_length = 0;
  std::string m_contentType;
  bool m_hasStream = false;
};

}  // namespace amazon_rest
