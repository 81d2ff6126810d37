// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of a Glacier peer as the client judges them: the error check and
// the reading of archive job output (tree hash and "Content-Range").
// Input: a status choice, a flag byte (1 ranged, 2 JSON content type, 4 a
// tree-hash header), the tree-hash text and the "Content-Range" text as
// short runs, then the body. Only a 2xx answer passes the check; any other
// is refused with its status, a 3xx as a redirect that names where to (here
// nowhere). A failure must be one of the program's exceptions; output that
// reads lies where its range says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <cpprest/http_msg.h>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_responses.h"
#include "cloud/rest_exception.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

constexpr web::http::status_code kStatuses[] = {200, 206, 399, 400, 403, 404, 500, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const web::http::status_code status = kStatuses[input.byte() % std::size(kStatuses)];
  const std::uint8_t flags = input.byte();
  const std::string treeHash = input.short_run();
  const std::string contentRange = input.short_run();
  const std::string body = input.rest();

  web::http::http_response response(status);
  response.set_body(std::vector<unsigned char>(body.begin(), body.end()));
  response.headers().remove(web::http::header_names::content_type);
  response.headers().add(web::http::header_names::content_type, (flags & 2) != 0 ? "application/json" : "text/plain");
  if ((flags & 4) != 0) response.headers().add("x-amz-sha256-tree-hash", treeHash);
  if ((flags & 1) != 0) response.headers().add("Content-Range", contentRange);

  try {
    amazon_rest::glacier::CheckErrorResponse(response);
    fuzzsupport::check(status >= 200 && status < 300);
    const bool ranged = (flags & 1) != 0;
    const amazon_rest::glacier::SArchiveData output =
        amazon_rest::glacier::MakeArchiveJobOutput(response, "vault", ranged);
    fuzzsupport::check(output.Data.size() == body.size());
    if (ranged) {
      fuzzsupport::check(!output.Data.empty());
      fuzzsupport::check(output.Offset + (output.Data.size() - 1) >= output.Offset);
      fuzzsupport::check(output.Offset + (output.Data.size() - 1) < output.TotalObjectSize);
    }
  } catch (const amazon_rest::CAmazonRestApiException& e) {
    fuzzsupport::check(status < 200 || status >= 300);
    fuzzsupport::check(e.GetStatusCode() == status);
    if (status < 400) {
      const std::string redirect = "The service redirects the request (status " + std::to_string(status) +
                                   ") without naming where to; nothing was done.";
      fuzzsupport::check(e.get_first_msg() == amazon_rest::CAmazonRestApiException::MakeMessage(status, "", redirect));
    } else {
      fuzzsupport::check(e.get_first_msg().size() <= amazon_rest::glacier::kMaxErrorBodyBytes + 64);
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
