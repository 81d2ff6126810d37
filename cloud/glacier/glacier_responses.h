// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/glacier/glacier_jobs.h"

// How the Glacier client judges and reads an answer whose body has
// arrived whole.
namespace amazon_rest::glacier {

// Returns for a 2xx status. A 3xx (a redirect: nothing was done) or 1xx
// throws CAmazonRestApiException naming the status and the Location given;
// 400 and above throw it built from the service's JSON error document, or
// from the body text when that document cannot be read.
void CheckErrorResponse(web::http::http_response response);

// The whole body as received.
std::vector<std::uint8_t> ReadBodyBytes(web::http::http_response& response);
// The body parsed as JSON; a content type that is not JSON fails with the
// HTTP library's error.
web::json::value ReadJsonBody(web::http::http_response& response);

// What the downloaded output of an archive job becomes: the tree hash of
// the bytes checked against "x-amz-sha256-tree-hash" when present, and the
// position read from "Content-Range" when a range was asked for.
SArchiveData MakeArchiveJobOutput(web::http::http_response& response, const std::string& vaultName, bool ranged);

}  // namespace amazon_rest::glacier
