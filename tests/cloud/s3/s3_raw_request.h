// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_client.h>

#include <string>

#include "cloud/s3/s3_client.h"

namespace amazon_rest::s3 {

// Requests the client has no operation for, assembled as its operations
// assemble theirs, for MakeRequest to sign and send.
struct s3_raw_request_t {
  // The bucket's URI, and the key's below it when one is given.
  static web::uri_builder Uri(const CAmazonS3RestApiClient& client, const std::string& bucket,
                              const std::string& key = "") {
    web::uri_builder builder = client.MakeBucketUriBuilder(bucket);
    if (!key.empty()) CAmazonS3RestApiClient::AppendPathSegment(builder, key);
    return builder;
  }
  static web::http::http_request Request(const CAmazonS3RestApiClient& client, const web::http::method& method,
                                         const web::uri_builder& uri, const std::string& bucket) {
    return client.MakeHttpRequest(method, uri, bucket);
  }
  static web::http::http_request Request(const CAmazonS3RestApiClient& client, const web::http::method& method,
                                         const std::string& bucket) {
    return Request(client, method, Uri(client, bucket), bucket);
  }
};

}  // namespace amazon_rest::s3
