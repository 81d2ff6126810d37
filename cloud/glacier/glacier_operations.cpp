// SPDX-License-Identifier: GPL-3.0-or-later
// The vault, policy, capacity and retrieval-job operations of the Glacier
// client: each builds one request, sends it through MakeRequest and reads
// the answer in one continuation.
#include <cpprest/http_client.h>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_request.h"
#include "cloud/glacier/glacier_responses.h"
#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "cloud/lib_text.h"

namespace amazon_rest::glacier {

namespace {

using detail::MakeGlacierRequest;
using detail::ReadHeaderResult;
using detail::ReadJsonResult;
using detail::ReadNoResult;
using detail::VaultPath;
using web::http::http_request;
using web::http::http_response;
using web::http::methods;

// The vault name is checked before the job id, and both before they enter the path, which is later
// appended without encoding. Vault "photos" and job "J1" give "/vaults/photos/jobs/J1".
std::string JobPath(const std::string& vaultName, const std::string& jobId) {
  const std::string vault = VaultPath(vaultName);
  CheckPathSegment("job id", jobId);
  return vault + "/jobs/" + jobId;
}

// Attaches the JSON body and gives its payload hash: the SHA-256 of the
// exact UTF-8 text the library sends.
std::string AttachJson(http_request& request, const web::json::value& value) {
  // set_body serializes the value on its own, so the hash is taken over the same serialization.
  // The library's strings are UTF-16 on Windows, hence the conversion: a hash over other bytes
  // than those sent would not match the payload.
  const std::string text = utility::conversions::to_utf8string(value.serialize());
  request.set_body(value);
  return ToHex(CalcSha256(text));
}

}  // namespace

namespace detail {

// Builds a URI without scheme or host. The suffix "/vaults/photos/tags" with the query
// operation=add becomes "/-/vaults/photos/tags?operation=add". The suffix must start with a slash
// and must not carry a query of its own.
http_request MakeGlacierRequest(const web::http::method& method, const std::string& suffix,
                                const std::vector<query_t>& query) {
  web::uri_builder builder;
  builder.append_path(ToLibText(std::string(kGlacierAccountSegment) + suffix), false);
  for (const query_t& item : query) builder.append_query(ToLibText(item.name), ToLibText(item.value), true);
  http_request request(method);
  request.set_request_uri(web::uri(builder.to_string()));
  return request;
}

// The name goes into the path unencoded, where a '/' or '?' would change which resource is
// addressed, so it is checked before it is joined.
std::string VaultPath(const std::string& vaultName) {
  CheckPathSegment("vault name", vaultName);
  return "/vaults/" + vaultName;
}

}  // namespace detail

// The empty text stands where requests with a body pass their payload hash. The last argument
// bounds the answer, since the whole JSON text is held in memory before it is parsed.
pplx::task<SVaultList> CAmazonGlacierRestApiClient::ListVaults() const {
  return ReadJsonResult<SVaultList>(MakeRequest(MakeGlacierRequest(methods::GET, "/vaults"), "", kMaxJsonResultBytes));
}

// The result is the Location header; the body is not read. The status is judged first, so that a
// refusal surfaces as the service's own error and not as a header that is not there.
pplx::task<std::string> CAmazonGlacierRestApiClient::CreateVault(const std::string& vaultName) const {
  return MakeRequest(MakeGlacierRequest(methods::PUT, VaultPath(vaultName)), "").then([](http_response response) {
    CheckErrorResponse(response);
    return GetResponseHeader(response, "Location");
  });
}

pplx::task<SVaultInfo> CAmazonGlacierRestApiClient::DescribeVault(const std::string& vaultName) const {
  return ReadJsonResult<SVaultInfo>(
      MakeRequest(MakeGlacierRequest(methods::GET, VaultPath(vaultName)), "", kMaxJsonResultBytes));
}

// Success carries nothing to return, so ReadNoResult only judges the status; a refusal by the
// service reaches the caller as the task's exception.
pplx::task<void> CAmazonGlacierRestApiClient::DeleteVault(const std::string& vaultName) const {
  return ReadNoResult(MakeRequest(MakeGlacierRequest(methods::DEL, VaultPath(vaultName)), ""));
}

pplx::task<void> CAmazonGlacierRestApiClient::AddTagsToVault(const std::string& vaultName,
                                                             const SVaultTags& tags) const {
  // Adding and removing tags use the same method and path; the operation query alone tells them
  // apart.
  http_request request = MakeGlacierRequest(methods::POST, VaultPath(vaultName) + "/tags", {{"operation", "add"}});
  // The hash is taken in a statement of its own because the request is moved in the next one, and
  // the order in which call arguments are evaluated is not fixed.
  const std::string hash = AttachJson(request, tags.ToJson());
  return ReadNoResult(MakeRequest(std::move(request), hash));
}

pplx::task<void> CAmazonGlacierRestApiClient::RemoveTagsFromVault(const std::string& vaultName,
                                                                  const std::vector<std::string>& tagKeys) const {
  http_request request = MakeGlacierRequest(methods::POST, VaultPath(vaultName) + "/tags", {{"operation", "remove"}});
  // The bare key list is wrapped in a temporary record, which gives the body its JSON form; the
  // temporary is needed only until the body is attached.
  const std::string hash = AttachJson(request, SVaultTagKeys{tagKeys}.ToJson());
  return ReadNoResult(MakeRequest(std::move(request), hash));
}

// Reads from the path the two tag changes post to, but as a GET without an operation query.
pplx::task<SVaultTags> CAmazonGlacierRestApiClient::ListVaultTags(const std::string& vaultName) const {
  return ReadJsonResult<SVaultTags>(
      MakeRequest(MakeGlacierRequest(methods::GET, VaultPath(vaultName) + "/tags"), "", kMaxJsonResultBytes));
}

// The policy belongs to the account and not to a vault, so the path has no vault segment and there
// is no name to check.
pplx::task<SDataRetrievalPolicy> CAmazonGlacierRestApiClient::GetDataRetrievalPolicy() const {
  return ReadJsonResult<SDataRetrievalPolicy>(
      MakeRequest(MakeGlacierRequest(methods::GET, "/policies/data-retrieval"), "", kMaxJsonResultBytes));
}

pplx::task<void> CAmazonGlacierRestApiClient::SetDataRetrievalPolicy(const SDataRetrievalPolicy& policy) const {
  http_request request = MakeGlacierRequest(methods::PUT, "/policies/data-retrieval");
  const std::string hash = AttachJson(request, policy.ToJson());
  return ReadNoResult(MakeRequest(std::move(request), hash));
}

pplx::task<SProvisionedCapacityList> CAmazonGlacierRestApiClient::ListProvisionedCapacity() const {
  return ReadJsonResult<SProvisionedCapacityList>(
      MakeRequest(MakeGlacierRequest(methods::GET, "/provisioned-capacity"), "", kMaxJsonResultBytes));
}

// A POST without a body. Each accepted call buys capacity, so repeating it after an unclear
// failure may buy twice. The result is read from the answer's headers.
pplx::task<SPurchaseProvisionedCapacityResult> CAmazonGlacierRestApiClient::PurchaseProvisionedCapacity() const {
  return ReadHeaderResult<SPurchaseProvisionedCapacityResult>(
      MakeRequest(MakeGlacierRequest(methods::POST, "/provisioned-capacity"), ""));
}

// The job is turned into JSON before this returns, so the reference need not outlive the call. The
// answer only names the job; its output can be fetched once the service has finished it.
pplx::task<SInitiateJobResult> CAmazonGlacierRestApiClient::InitiateJob(const std::string& vaultName,
                                                                        const IRetrievalJob& job) const {
  http_request request = MakeGlacierRequest(methods::POST, VaultPath(vaultName) + "/jobs");
  const std::string hash = AttachJson(request, job.ToJson());
  return ReadHeaderResult<SInitiateJobResult>(MakeRequest(std::move(request), hash));
}

pplx::task<SJobList> CAmazonGlacierRestApiClient::ListJobs(const std::string& vaultName) const {
  return ReadJsonResult<SJobList>(
      MakeRequest(MakeGlacierRequest(methods::GET, VaultPath(vaultName) + "/jobs"), "", kMaxJsonResultBytes));
}

pplx::task<SJobInfo> CAmazonGlacierRestApiClient::DescribeJob(const std::string& vaultName,
                                                              const std::string& jobId) const {
  return ReadJsonResult<SJobInfo>(
      MakeRequest(MakeGlacierRequest(methods::GET, JobPath(vaultName, jobId)), "", kMaxJsonResultBytes));
}

// Uses the same path as GetArchiveJobOutput, so the caller must know which kind of job the id
// names. The output is read as JSON, and one sent with another content type fails in ReadJsonBody.
pplx::task<SInventoryList> CAmazonGlacierRestApiClient::GetInventoryJobOutput(const std::string& vaultName,
                                                                              const std::string& jobId) const {
  return ReadJsonResult<SInventoryList>(
      MakeRequest(MakeGlacierRequest(methods::GET, JobPath(vaultName, jobId) + "/output"), "", kMaxJsonResultBytes));
}

pplx::task<SArchiveData> CAmazonGlacierRestApiClient::GetArchiveJobOutput(const std::string& vaultName,
                                                                          const std::string& jobId,
                                                                          std::uint64_t offset,
                                                                          std::uint64_t size) const {
  http_request request = MakeGlacierRequest(methods::GET, JobPath(vaultName, jobId) + "/output");
  // Both zero asks for the whole output. An offset with size zero is still a ranged request, but
  // as it gives no size to bound the answer by, the whole-output cap applies to it.
  const bool ranged = offset != 0 || size != 0;
  if (ranged) request.headers().add(U("Range"), ToLibText(MakeByteRangeHeader(offset, size)));
  // A peer that ignores the range must not make us hold the whole archive,
  // and an archive may be far larger than memory: a whole output is held
  // only up to kMaxWholeOutputBytes, larger ones are read in ranges.
  SAnswerRule rule(size != 0 ? size : kMaxWholeOutputBytes);
  // The continuation compares the body with its announced length, so an answer without one could
  // not be accepted anyway.
  rule.lengthRequired = true;
  // The vault name is captured by value: the continuation may run after the caller's string is
  // gone.
  return MakeRequest(std::move(request), "", rule).then([vaultName, ranged](http_response response) {
    CheckErrorResponse(response);
    // A part of the output (206) must not pass for all of it.
    if (!ranged) CheckExpectedStatus(response.status_code(), {200}, "the whole job output");
    // Checks the bytes against the tree hash, if one was sent, and against the range, if one was
    // asked for.
    SArchiveData output = MakeArchiveJobOutput(response, vaultName, ranged);
    std::uint64_t announced = 0;
    // Catches a transfer that was cut short, which matters most when no tree hash came with it:
    // 1048576 bytes announced and 1000000 received is refused. A missing length fails the first
    // test, and the message then says "no length".
    if (!GetAnnouncedLength(response, announced) || announced != output.Data.size())
      throw exc::runtime_exc_t("The job output announces %1 bytes but carries %2 bytes",
                               GetResponseHeaderOrDefault(response, "Content-Length", "no length"),
                               util::to_str(output.Data.size()));
    return output;
  });
}

}  // namespace amazon_rest::glacier
