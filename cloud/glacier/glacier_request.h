// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Request building shared by the Glacier client's operation files.

#include <cpprest/http_msg.h>
#include <pplx/pplxtasks.h>

#include <string>
#include <vector>

#include "cloud/glacier/glacier_responses.h"

namespace amazon_rest::glacier::detail {

struct query_t {
  const char* name;
  const char* value;
};

// "/-" + suffix, appended as it stands: the names in it were checked by
// CheckPathSegment. Query names and values are percent-encoded.
web::http::http_request MakeGlacierRequest(const web::http::method& method, const std::string& suffix,
                                           const std::vector<query_t>& query = {});

// "/vaults/" + the checked name.
std::string VaultPath(const std::string& vaultName);

// Continuations that judge the status and read the result.
template <class Record>
pplx::task<Record> ReadJsonResult(pplx::task<web::http::http_response> answer) {
  return answer.then([](web::http::http_response response) {
    CheckErrorResponse(response);
    return Record::FromJson(ReadJsonBody(response));
  });
}

template <class Record>
pplx::task<Record> ReadHeaderResult(pplx::task<web::http::http_response> answer) {
  return answer.then([](web::http::http_response response) {
    CheckErrorResponse(response);
    return Record::FromResponse(response);
  });
}

inline pplx::task<void> ReadNoResult(pplx::task<web::http::http_response> answer) {
  return answer.then([](web::http::http_response response) {
    CheckErrorResponse(response);
    return pplx::task_from_result();
  });
}

}  // namespace amazon_rest::glacier::detail
