// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "cloud/lib_text.h"
#include "cloud/request_signing.h"

// Signers at a fixed time and requests built from UTF-8 texts, for the
// signing tests of both builds.
namespace signingtest {

using amazon_rest::CAmazonRestApiAuthPermanent;

inline constexpr std::time_t k20130524 = 1369353600;  // 2013-05-24 00:00:00 UTC
inline constexpr const char* kAccessKey = "AKIAIOSFODNN7EXAMPLE";
inline constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

inline CAmazonRestApiAuthPermanent Signer(std::time_t now, const std::string& token = "",
                                   const std::string& region = "us-east-1") {
  return CAmazonRestApiAuthPermanent(kAccessKey, kSecretKey, token, "https://s3.amazonaws.com", region, "s3",
                                     [now] { return now; });
}

inline web::http::http_request Request(const std::string& method, const std::string& uri,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
  web::http::http_request request(amazon_rest::ToLibText(method));
  request.set_request_uri(web::uri(amazon_rest::ToLibText(uri)));
  for (const auto& [name, value] : headers)
    request.headers().add(amazon_rest::ToLibText(name), amazon_rest::ToLibText(value));
  return request;
}

inline std::string Authorization(const web::http::http_request& request) {
  return amazon_rest::FromLibText(request.headers().find(U("Authorization"))->second);
}

inline std::string SignatureOf(const std::string& authorization) {
  return authorization.substr(authorization.rfind("Signature=") + 10);
}

// The canonical request of a signed request, as the signer saw it before it
// added "Authorization".
inline std::string CanonicalOfSigned(const web::http::http_request& signedRequest, const std::string& payloadHash) {
  web::http::http_request copy(signedRequest.method());
  copy.set_request_uri(signedRequest.request_uri());
  copy.headers() = signedRequest.headers();
  copy.headers().remove(U("Authorization"));
  std::string signedHeaders;
  return amazon_rest::MakeCanonicalRequest(copy, payloadHash, signedHeaders);
}

}  // namespace signingtest
