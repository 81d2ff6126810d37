// SPDX-License-Identifier: GPL-3.0-or-later
// The Glacier client against the fake service of
// tests/fixtures/cloud/glacier_peer.py, which recomputes every signature
// with botocore and checks every payload hash, "Host" and
// "x-amz-glacier-version" before it answers.
#include <gtest/gtest.h>

#include <cpprest/http_client.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_responses.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "tests/cloud/glacier/glacier_peer.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace glacier_client_peer_test {

namespace glacier = amazon_rest::glacier;
using amazon_rest::CAmazonRestApiException;
using glaciertest::Wait;

// Drives the Glacier client over HTTP against a fake service and checks the parsed result, the
// error, or the line the service logged for the request. The fixture owns the service and a client
// for it; Requests and BodyOf read the log, while RestErrorOf turns an expected refusal into a
// value to inspect. Many scenarios are chosen by the vault name or job id, such as "denied",
// "html500" or "cut", so these strings must match what the fake service knows. Operations return
// tasks, and most failures surface when Wait is called on them. The last tests measure time limits
// and therefore run for seconds.
constexpr std::uint64_t kMiB = 1048576;

// gtest builds a new fixture for each test, so vaults, jobs and logged requests start from nothing
// and the tests can check exact counts and ids such as "job-1".
class GlacierClientPeer : public testing::Test {
 protected:
  // Must stay declared before m_client: members are initialized in this order and the client is
  // made from the service. Destruction runs the other way, so the client goes first.
  glaciertest::fake_glacier_t m_fake;
  std::unique_ptr<glacier::CAmazonGlacierRestApiClient> m_client = m_fake.Client();

  // The peer's lines for the requests whose method and path match.
  std::vector<std::string> Requests(const std::string& methodAndPath) {
    // The added space marks the end of the path. "GET /-/vaults " finds the list request but not
    // "GET /-/vaults/alpha". A query belongs to the path and has to be given with it.
    return glaciertest::RequestLines(m_fake, methodAndPath + " ");
  }

  // The body the peer received with the only matching request.
  std::string BodyOf(const std::string& methodAndPath) {
    const auto lines = Requests(methodAndPath);
    // Not fatal, because ASSERT_EQ cannot be used in a function that returns a value. The empty
    // case therefore needs the return below before back() is called.
    EXPECT_EQ(lines.size(), 1u) << m_fake.Peer().output();
    if (lines.empty()) return "";
    // The body is the last field of the line, so the rest of the line is taken, spaces included.
    // The 6 skips " body=" itself.
    return lines.back().substr(lines.back().find(" body=") + 6);
  }
};

// Waits for a task that must end in a REST error and returns that error. Exceptions of other types
// pass through and fail the test. If the task succeeds, a failure is recorded and an error with
// status 0 is returned, so the caller's checks still have an object to work on.
template <class T>
CAmazonRestApiException RestErrorOf(pplx::task<T> task) {
  try {
    Wait(task);
  } catch (const CAmazonRestApiException& e) {
    return e;
  }
  ADD_FAILURE() << "no REST error";
  return CAmazonRestApiException(0, "", false);
}

TEST_F(GlacierClientPeer, EveryRequestCarriesTheGlacierHostVersionAndAValidSignature) {
  Wait(m_client->CreateVault("checked"));
  Wait(m_client->DescribeVault("checked"));
  // The four operations mix requests with and without a body, so the payload hash is checked for
  // both kinds.
  glacier::SVaultTags tags;
  tags.Tags["k"] = "v";
  Wait(m_client->AddTagsToVault("checked", tags));
  Wait(m_client->GetDataRetrievalPolicy());
  // Kept in a variable because sregex_iterator and its matches point into this string; a temporary
  // would be gone before the loop ends.
  const std::string output = m_fake.Peer().output();
  // Groups 3 to 6 are host, version, signature verdict and hash verdict. \S+ stops at a space, so
  // a line whose version holds two joined values does not match at all.
  const std::regex request(R"(request (\S+) (\S+) host=(\S+) version=(\S+) sig=(\w+) hash=(\w+))");
  int seen = 0;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), request); it != std::sregex_iterator(); ++it) {
    ++seen;
    EXPECT_EQ((*it)[3].str(), m_fake.Host()) << (*it)[0];
    EXPECT_EQ((*it)[4].str(), "2012-06-01") << (*it)[0];
    EXPECT_EQ((*it)[5].str(), "ok") << (*it)[0];
    EXPECT_EQ((*it)[6].str(), "ok") << (*it)[0];
  }
  // Guards the loop above, which would pass without checking anything if no line matched.
  EXPECT_EQ(seen, 4) << output;
}

TEST_F(GlacierClientPeer, AWrongSecretIsRefusedAsAnAccessError) {
  // Only the secret differs from the fixture's client, so the signature is what the service
  // refuses.
  const auto client = m_fake.Client("not-the-secret");
  const CAmazonRestApiException error = RestErrorOf(client->ListVaults());
  EXPECT_EQ(error.GetStatusCode(), 403);
  // The flag is not tied to the code AccessDeniedException: a bad signature sets it as well.
  EXPECT_TRUE(error.IsAccessDenied());
  EXPECT_NE(std::string(error.what()).find("InvalidSignatureException"), std::string::npos) << error.what();
}

TEST_F(GlacierClientPeer, AVersionHeaderAlreadyPresentIsJoinedAndTheServiceRefusesIt) {
  web::http::http_request request(web::http::methods::GET);
  request.set_request_uri(web::uri("/-/vaults"));
  // MakeRequest adds its own version header later. The C++ REST SDK appends to an existing header
  // with ", " instead of replacing it, which gives the joined value expected below.
  request.headers().add("x-amz-glacier-version", "2011-01-01");
  // MakeRequest hands back the raw response, so the 400 arrives as a status here and not as an
  // exception, unlike in the named operations.
  const web::http::http_response response = Wait(m_client->MakeRequest(request, ""));
  EXPECT_EQ(response.status_code(), 400);
  const auto lines = Requests("GET /-/vaults");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("version=2011-01-01, 2012-06-01"), std::string::npos) << lines[0];
}

TEST_F(GlacierClientPeer, VaultsAreCreatedDescribedListedOnePageAtATimeAndDeleted) {
  EXPECT_EQ(Wait(m_client->CreateVault("alpha")), "/012345678901/vaults/alpha");
  Wait(m_client->CreateVault("beta"));
  // A third vault is needed to overflow the fake service's page of two.
  Wait(m_client->CreateVault("gamma"));

  const glacier::SVaultInfo alpha = Wait(m_client->DescribeVault("alpha"));
  EXPECT_EQ(alpha.VaultName, "alpha");
  EXPECT_EQ(alpha.VaultARN, "arn:aws:glacier:us-east-1:012345678901:vaults/alpha");
  // The service's -1 and null stand for none.
  EXPECT_EQ(alpha.SizeInBytes, 0u);
  EXPECT_FALSE(alpha.LastInventoryDate.has_value());

  const glacier::SVaultList page = Wait(m_client->ListVaults());
  ASSERT_EQ(page.VaultList.size(), 2u);
  EXPECT_EQ(page.VaultList[0].VaultName, "alpha");
  EXPECT_EQ(page.VaultList[1].VaultName, "beta");
  // The marker names the first vault that was left out. ListVaults does not follow it, as the
  // single request below shows, so fetching the next page is up to the caller.
  EXPECT_EQ(glacier::GetOptionalValue(page.Marker), "gamma");
  EXPECT_EQ(Requests("GET /-/vaults").size(), 1u);

  Wait(m_client->DeleteVault("beta"));
  EXPECT_EQ(Requests("DELETE /-/vaults/beta").size(), 1u);
  // Deleting the vault a second time is an error, not a silent success. It must not count as an
  // access problem, so callers can tell the two apart.
  const CAmazonRestApiException missing = RestErrorOf(m_client->DeleteVault("beta"));
  EXPECT_EQ(missing.GetStatusCode(), 404);
  EXPECT_FALSE(missing.IsAccessDenied());
  EXPECT_NE(std::string(missing.what()).find("Code: ResourceNotFoundException"), std::string::npos);
}

TEST_F(GlacierClientPeer, ACreatedVaultWithoutLocationFailsNamingTheHeader) {
  EXPECT_EQ(testsupport::first_msg_of([&] { Wait(m_client->CreateVault("nolocation")); }),
            "Location header not found in response headers");
}

TEST_F(GlacierClientPeer, TagsRoundTripWithUtf8ValuesAndHashesOfTheExactBytes) {
  Wait(m_client->CreateVault("tagged"));
  glacier::SVaultTags tags;
  tags.Tags["owner"] = "J\xC3\xBCrgen \xE2\x9C\x93";
  tags.Tags["team"] = "ops";
  Wait(m_client->AddTagsToVault("tagged", tags));
  // The peer refuses a payload hash that is not the SHA-256 of the bytes.
  EXPECT_EQ(BodyOf("POST /-/vaults/tagged/tags?operation=add"),
            "{\"Tags\":{\"owner\":\"J\xC3\xBCrgen \xE2\x9C\x93\",\"team\":\"ops\"}}");
  EXPECT_EQ(Wait(m_client->ListVaultTags("tagged")).Tags, tags.Tags);

  // "absent" was never set. It is sent all the same and does not make the request fail.
  Wait(m_client->RemoveTagsFromVault("tagged", {"team", "absent"}));
  EXPECT_EQ(BodyOf("POST /-/vaults/tagged/tags?operation=remove"), "{\"TagKeys\":[\"team\",\"absent\"]}");
  const glacier::SVaultTags left = Wait(m_client->ListVaultTags("tagged"));
  EXPECT_EQ(left.Tags.size(), 1u);
  EXPECT_EQ(left.Tags.count("owner"), 1u);

  Wait(m_client->CreateVault("untagged"));
  // An empty tag set still sends a request, with an empty object under "Tags" rather than null or
  // no member.
  Wait(m_client->AddTagsToVault("untagged", glacier::SVaultTags{}));
  EXPECT_EQ(BodyOf("POST /-/vaults/untagged/tags?operation=add"), "{\"Tags\":{}}");
}

TEST_F(GlacierClientPeer, RetrievalPolicyRoundTripsWithTheFigureOnlyForBytesPerHour) {
  // The fake service starts with FreeTier, before any policy has been set.
  EXPECT_EQ(Wait(m_client->GetDataRetrievalPolicy()).Strategy, glacier::EDataRetrievalPolicyStrategy::FreeTier);

  glacier::SDataRetrievalPolicy hourly;
  hourly.Strategy = glacier::EDataRetrievalPolicyStrategy::BytesPerHour;
  // Zero is a real limit here. It must be sent and read back, not dropped as if no figure had been
  // given.
  hourly.BytesPerHour = 0;
  Wait(m_client->SetDataRetrievalPolicy(hourly));
  const glacier::SDataRetrievalPolicy read = Wait(m_client->GetDataRetrievalPolicy());
  EXPECT_EQ(read.Strategy, glacier::EDataRetrievalPolicyStrategy::BytesPerHour);
  EXPECT_EQ(read.BytesPerHour, 0u);

  glacier::SDataRetrievalPolicy none;
  none.Strategy = glacier::EDataRetrievalPolicyStrategy::None;
  // A left-over figure that does not belong to this strategy. The second request must leave it
  // out, though it is not zero.
  none.BytesPerHour = 77;
  Wait(m_client->SetDataRetrievalPolicy(none));
  const auto puts = Requests("PUT /-/policies/data-retrieval");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_NE(puts[0].find("body={\"Policy\":{\"Rules\":[{\"BytesPerHour\":0,\"Strategy\":\"BytesPerHour\"}]}}"),
            std::string::npos)
      << puts[0];
  EXPECT_NE(puts[1].find("body={\"Policy\":{\"Rules\":[{\"Strategy\":\"None\"}]}}"), std::string::npos) << puts[1];
}

TEST_F(GlacierClientPeer, PurchasedCapacityIsListed) {
  EXPECT_TRUE(Wait(m_client->ListProvisionedCapacity()).ProvisionedCapacityList.empty());
  // The purchase must show up in the list afterwards under the same id; the list was empty before.
  const glacier::SPurchaseProvisionedCapacityResult bought = Wait(m_client->PurchaseProvisionedCapacity());
  EXPECT_EQ(bought.CapacityId, "capacity-1");
  // Sent without a body, so signed with the hash of the empty payload.
  EXPECT_EQ(BodyOf("POST /-/provisioned-capacity"), "-");
  const glacier::SProvisionedCapacityList list = Wait(m_client->ListProvisionedCapacity());
  ASSERT_EQ(list.ProvisionedCapacityList.size(), 1u);
  EXPECT_EQ(list.ProvisionedCapacityList[0].CapacityId, bought.CapacityId);
}

TEST_F(GlacierClientPeer, JobsAreStartedWithTheirJsonFormAndListedOnePage) {
  Wait(m_client->CreateVault("jobs"));
  // No limit is set, so the parameters go out as an empty object and the member itself is not
  // omitted.
  const glacier::SInitiateJobResult first = Wait(m_client->InitiateJob("jobs", glacier::SInventoryRetrievalJob()));
  EXPECT_EQ(first.JobId, "job-1");
  EXPECT_EQ(first.Location, "/012345678901/vaults/jobs/jobs/job-1");
  glacier::SInventoryRetrievalJob limited;
  // The limit is a number in the structure but a string in the JSON: 100 is sent as "100".
  limited.Limit = 100;
  Wait(m_client->InitiateJob("jobs", limited));
  Wait(m_client->InitiateJob("jobs", glacier::SArchiveRetrievalJob()));
  const auto starts = Requests("POST /-/vaults/jobs/jobs");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NE(starts[0].find("body={\"InventoryRetrievalParameters\":{},\"Type\":\"inventory-retrieval\"}"),
            std::string::npos)
      << starts[0];
  EXPECT_NE(starts[1].find("{\"Limit\":\"100\"}"), std::string::npos) << starts[1];
  EXPECT_NE(starts[2].find("body={\"ArchiveId\":\"\",\"Tier\":\"Standard\",\"Type\":\"archive-retrieval\"}"),
            std::string::npos)
      << starts[2];

  // Three jobs were started and a page holds two, so the marker is "job-3", the first one left
  // out. As with vaults, the client asks once and does not follow the marker.
  const glacier::SJobList page = Wait(m_client->ListJobs("jobs"));
  ASSERT_EQ(page.JobList.size(), 2u);
  EXPECT_EQ(page.JobList[0].JobId, "job-1");
  EXPECT_FALSE(page.JobList[0].Completed);
  EXPECT_EQ(glacier::GetOptionalValue(page.Marker), "job-3");
  EXPECT_EQ(Requests("GET /-/vaults/jobs/jobs").size(), 1u);
}

// The concatenated ranges must give the tree hash the service reports for
// the whole output, so a byte in the wrong place fails too.
TEST_F(GlacierClientPeer, OutputIsReadInRangesEachCheckedAgainstItsTreeHash) {
  const glacier::SJobInfo job = Wait(m_client->DescribeJob("outputs", "three-mib"));
  const std::uint64_t size = glacier::GetOptionalValue(job.ArchiveSizeInBytes);
  // Fatal, because the loop below takes its bounds from this size.
  ASSERT_EQ(size, 3 * kMiB);
  std::vector<std::uint8_t> whole;
  // The offsets are 0, 1048576 and 2097152. Glacier's tree hash is built from 1 MiB leaves, so
  // ranges that start and end on these borders have a tree hash of their own that can be checked.
  for (std::uint64_t offset = 0; offset < size; offset += kMiB) {
    const glacier::SArchiveData piece = Wait(m_client->GetArchiveJobOutput("outputs", "three-mib", offset, kMiB));
    EXPECT_EQ(piece.Offset, offset);
    EXPECT_EQ(piece.TotalObjectSize, size);
    EXPECT_EQ(piece.VaultName, "outputs");
    EXPECT_EQ(piece.ArchiveDescription, "<not received>");
    // Fatal, because after a short piece the later bytes would land at the wrong place and the
    // final hash would merely differ without saying why.
    ASSERT_EQ(piece.Data.size(), kMiB);
    whole.insert(whole.end(), piece.Data.begin(), piece.Data.end());
  }
  EXPECT_EQ(amazon_rest::ToHex(glacier::CalcTreeHash(whole)), glacier::GetOptionalValue(job.SHA256TreeHash));
  const auto gets = Requests("GET /-/vaults/outputs/jobs/three-mib/output");
  // One request for each piece: nothing is fetched twice and no range is split further.
  EXPECT_EQ(gets.size(), 3u);
}

TEST_F(GlacierClientPeer, WholeAndOpenEndedOutputsTakeTheirPositionFromWhatWasAsked) {
  // Offset 0 with size 0 asks for the whole output.
  const glacier::SArchiveData whole = Wait(m_client->GetArchiveJobOutput("outputs", "nohash", 0, 0));
  EXPECT_EQ(whole.Offset, 0u);
  EXPECT_EQ(whole.TotalObjectSize, 4000u);
  // Fatal, because the comparison below forms begin() + 3000, which needs at least that many
  // bytes.
  ASSERT_EQ(whole.Data.size(), 4000u);

  // Size 0 after an offset means up to the end: from 3000 on, 1000 of the 4000 bytes.
  // TotalObjectSize must still be that of the whole output, not the 1000 received.
  const glacier::SArchiveData tail = Wait(m_client->GetArchiveJobOutput("outputs", "nohash", 3000, 0));
  EXPECT_EQ(tail.Offset, 3000u);
  EXPECT_EQ(tail.TotalObjectSize, 4000u);
  EXPECT_TRUE(
      testsupport::same_bytes(std::vector<std::uint8_t>(whole.Data.begin() + 3000, whole.Data.end()), tail.Data));
}

// One faulty answer. jobId selects it on the fake service and also names the test, so it has to be
// unique among the rows and made of letters and digits. The pattern is searched for, not matched
// as a whole, so a row without ^ and $ checks just a part of the message.
struct output_fault_t {
  const char* jobId;
  std::uint64_t offset;
  std::uint64_t size;
  const char* message;  // a regular expression over the first message
};

// Uses WithParamInterface because GlacierClientPeer already derives from testing::Test;
// TestWithParam would bring in a second copy of that base.
class GlacierOutputFault : public GlacierClientPeer, public testing::WithParamInterface<output_fault_t> {};

TEST_P(GlacierOutputFault, FailsTheTask) {
  const output_fault_t& fault = GetParam();
  // Some of these faults are reported by a library and not by the client, so the helper has to
  // accept foreign exceptions too.
  const std::string message = testsupport::first_msg_or_foreign_of(
      [&] { Wait(m_client->GetArchiveJobOutput("outputs", fault.jobId, fault.offset, fault.size)); });
  EXPECT_TRUE(std::regex_search(message, std::regex(fault.message))) << message;
}

// Rows with size 0 ask for the whole output and have no requested size to hold the answer against.
// In "ignorerange" the limit equals the requested size, 1048576 bytes, so a longer answer is
// stopped there instead of being returned under a wrong offset. The "cut" row accepts any message
// that is not empty; what counts there is that the task fails.
INSTANTIATE_TEST_SUITE_P(
    Answers, GlacierOutputFault,
    testing::Values(output_fault_t{"corrupt", 0, 0,
                                   "^SHA256 Tree Hash mismatch - received: '[0-9a-f]{64}', computed: '[0-9a-f]{64}'$"},
                    output_fault_t{"upper", 0, 1000,
                                   "^SHA256 Tree Hash mismatch - received: '[0-9A-F]{64}', computed: "},
                    output_fault_t{"norange", 0, 1000, "^There is no Content-Range header$"},
                    output_fault_t{"cut", 0, 2 * kMiB, "."},
                    output_fault_t{"ignorerange", kMiB, kMiB, "larger than its limit of 1048576 bytes"},
                    output_fault_t{"nolength", 0, 0,
                                   "^The answer \\(status 200\\) names no Content-Length for its object data, so a "
                                   "body cut short by the connection could not be told from a whole one\\.$"},
                    output_fault_t{"chunkedoutput", 0, 0,
                                   "^The answer \\(status 200\\) sends object data in chunks \\(Transfer-Encoding "
                                   "'chunked'\\) instead of naming its length"}),
    [](const auto& info) { return std::string(info.param.jobId); });

// A redirect (the vault addressed in another region) did nothing: a part
// or an archive answered so is not stored, and a delete did not happen.
TEST_F(GlacierClientPeer, RedirectsFailNamingTheStatusAndTheLocationGiven) {
  struct case_t {
    const char* name;
    // The operations have different result types. A continuation that drops the value turns them
    // into task<void>, so they fit in one array. When the operation fails, pplx skips such a
    // continuation and passes the exception on, so the error still arrives.
    std::function<pplx::task<void>()> operation;
    std::uint16_t status;
    std::string message;
  };
  // Where the peer points: one of its own outputs, which a redirect that is
  // followed would read.
  const std::string output = m_fake.Endpoint() + "/-/vaults/outputs/jobs/nohash/output";
  // A request starts when the loop calls its lambda, not when this table is built, so a failure is
  // reported under the name of its own case.
  const case_t cases[] = {
      {"part",
       [&] {
         return m_client->UploadPart("redirect", "U1", 0, glaciertest::RandomBytes(100, 1))
             .then([](glacier::SUploadPartResult) {});
       },
       307, "The service redirects the request (status 307) to '" + output + "'; nothing was done."},
      {"archive",
       [&] {
         glacier::SArchiveData archive;
         archive.VaultName = "moved";
         archive.Data = glaciertest::RandomBytes(100, 2);
         return m_client->UploadArchive(archive).then([](glacier::SArchiveUploadResult) {});
       },
       301, "The service redirects the request (status 301) without naming where to; nothing was done."},
      {"delete", [&] { return m_client->DeleteArchive("moved", "a1"); }, 301,
       "The service redirects the request (status 301) without naming where to; nothing was done."},
      {"describe", [&] { return m_client->DescribeVault("redirect").then([](glacier::SVaultInfo) {}); }, 307,
       "The service redirects the request (status 307) to '" + output + "'; nothing was done."},
      {"output",
       [&] { return m_client->GetArchiveJobOutput("redirect", "j1", 0, 0).then([](glacier::SArchiveData) {}); }, 307,
       "The service redirects the request (status 307) to '" + output + "'; nothing was done."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const CAmazonRestApiException error = RestErrorOf(c.operation());
    EXPECT_EQ(error.GetStatusCode(), c.status);
    // The status occurs twice, in the sentence about the redirect and in the ending common to REST
    // errors; both must agree with the answer.
    EXPECT_EQ(error.get_first_msg(), "Amazon REST error: '" + c.message + "', error code: " + std::to_string(c.status));
  }
  EXPECT_TRUE(Requests("GET /-/vaults/outputs").empty()) << m_fake.Peer().output();
}

TEST_F(GlacierClientPeer, DifferingContentLengthsFailTheAnswer) {
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { Wait(m_client->DescribeVault("twolengths")); }),
            "The answer carries differing Content-Length values '10, 20': its length is ambiguous.");
}

TEST_F(GlacierClientPeer, InventoryOutputIsReadAsJson) {
  const glacier::SInventoryList inventory = Wait(m_client->GetInventoryJobOutput("outputs", "inventory"));
  ASSERT_EQ(inventory.ArchiveList.size(), 1u);
  EXPECT_EQ(inventory.ArchiveList[0].ArchiveId, "a1");
  EXPECT_EQ(inventory.ArchiveList[0].Size, 5u);
}

TEST_F(GlacierClientPeer, AnAccessDeniedAnswerSetsTheFlagAndCarriesTheType) {
  const CAmazonRestApiException error = RestErrorOf(m_client->DescribeVault("denied"));
  EXPECT_EQ(error.GetStatusCode(), 403);
  EXPECT_TRUE(error.IsAccessDenied());
  // The service's message and code are joined by a line break into the first message, while the
  // type is kept as a line of its own, checked below at index 1.
  EXPECT_EQ(error.get_first_msg(),
            "Amazon REST error: 'Glacier error: User is not authorized to perform this action\n"
            "Code: AccessDeniedException', error code: 403");
  ASSERT_EQ(error.get_lines().size(), 2u);
  EXPECT_EQ(error.get_lines()[1].text, "Type: Client");
}

TEST_F(GlacierClientPeer, AnHtmlErrorBecomesTheMessageAfterTheLoggedParseFailure) {
  // Must exist before the request is made, as the parse failure is logged while the answer is
  // handled.
  log_capture_t log;
  const CAmazonRestApiException error = RestErrorOf(m_client->DescribeVault("html500"));
  EXPECT_EQ(error.GetStatusCode(), 500);
  EXPECT_FALSE(error.IsAccessDenied());
  EXPECT_EQ(error.get_first_msg(),
            "Amazon REST error: '<html><body><h1>500 Internal Server Error</h1></body></html>', error code: 500");
  EXPECT_NE(log.text().find("Failed to parse Amazon Glacier error response"), std::string::npos) << log.text();
}

TEST_F(GlacierClientPeer, AJsonErrorWithoutTypeIsTakenRaw) {
  const CAmazonRestApiException error = RestErrorOf(m_client->DescribeVault("notype"));
  EXPECT_EQ(error.GetStatusCode(), 400);
  // The body is valid JSON, yet without the type it is not taken apart: code and message stay
  // inside the raw text, and no line with a type is added.
  EXPECT_EQ(error.get_first_msg(),
            "Amazon REST error: '{\"code\": \"InvalidParameterValueException\", \"message\": \"no type member\"}', "
            "error code: 400");
  EXPECT_EQ(error.get_lines().size(), 1u);
}

TEST_F(GlacierClientPeer, AnErrorBodyBeyondItsCapFailsAtTheCap) {
  const std::string message = testsupport::first_msg_or_foreign_of([&] { Wait(m_client->DescribeVault("bigerror")); });
  EXPECT_NE(message.find("larger than its limit of 1048576 bytes"), std::string::npos) << message;
}

TEST_F(GlacierClientPeer, AJsonResultDeclaredAsTextFailsWithTheLibrarysError) {
  // This reaches the caller as the C++ REST SDK's own http_exception, so code that handles service
  // errors has to expect that type as well.
  EXPECT_THROW(Wait(m_client->DescribeVault("textjson")), web::http::http_exception);
}

TEST_F(GlacierClientPeer, TwoOperationsOnOneClientCompleteIndependently) {
  // Both tasks are running before either is waited for, and the second is awaited first. Their
  // offsets differ, 0 and 2 MiB, so swapped answers would show.
  auto first = m_client->GetArchiveJobOutput("outputs", "three-mib", 0, kMiB);
  auto second = m_client->GetArchiveJobOutput("outputs", "three-mib", 2 * kMiB, kMiB);
  EXPECT_EQ(Wait(second).Offset, 2 * kMiB);
  EXPECT_EQ(Wait(first).Offset, 0u);
}

// Names and ids go into the signed path as they are, so one that could
// name another resource is refused before anything is sent.
TEST_F(GlacierClientPeer, UnsafeNamesAreRefusedBeforeAnythingIsSent) {
  struct call_t {
    std::function<void()> call;
    const char* message;
  };
  // No call is wrapped in Wait: the refusal is thrown by the call itself, before a task exists.
  // The rows cover a slash, a space, "?" and "#", an empty name, and "." and "..", which consist
  // of allowed characters but have a special meaning as path segments.
  const std::vector<call_t> calls = {
      {[&] { m_client->DeleteVault("a/../b"); },
       "Invalid Amazon Glacier vault name 'a/../b': only letters, digits, '-', '_' and '.' are allowed, and not '.' "
       "or '..' alone."},
      {[&] { m_client->DescribeVault(".."); }, "Invalid Amazon Glacier vault name '..'"},
      {[&] { m_client->CreateVault("a b"); }, "Invalid Amazon Glacier vault name 'a b'"},
      {[&] { m_client->ListVaultTags(""); }, "Invalid Amazon Glacier vault name ''"},
      {[&] { m_client->DescribeJob("outputs", "x?y=1"); }, "Invalid Amazon Glacier job id 'x?y=1'"},
      {[&] { m_client->GetArchiveJobOutput("outputs", "x#frag", 0, 0); }, "Invalid Amazon Glacier job id 'x#frag'"},
      {[&] { m_client->GetInventoryJobOutput("outputs", "."); }, "Invalid Amazon Glacier job id '.'"},
  };
  for (const call_t& item : calls) {
    const std::string message = testsupport::first_msg_of(item.call);
    // Compares the beginning only, so the list of allowed characters is spelled out in the first
    // row and left off in the others.
    EXPECT_EQ(message.rfind(item.message, 0), 0u) << message;
  }
  // The log line of a received request contains "request ", so its absence shows that nothing
  // reached the service.
  EXPECT_EQ(m_fake.Peer().output().find("request "), std::string::npos) << m_fake.Peer().output();
}

// An output sent a byte every half second, each well inside the request
// time-out, is cut at the request's deadline, which names the request.
TEST_F(GlacierClientPeer, ATricklingOutputIsCutAtTheRequestsDeadline) {
  s3test::s3_options_t options;
  // The Glacier client takes its request deadline from the S3 options, so these have to be loaded
  // before the request starts.
  options.requestDeadlineSec = 2;
  s3test::LoadS3Options(options);
  const auto started = std::chrono::steady_clock::now();
  // The 60 given to Wait lies well above the 2 s deadline, so it is the request that ends first
  // and not the waiting.
  const std::string message = testsupport::what_of<std::exception>(
      [&] { Wait(m_client->GetArchiveJobOutput("outputs", "trickle", 0, 0), 60); });
  const auto took = std::chrono::steady_clock::now() - started;
  // The options hold beyond this test, so the short deadline is replaced before the checks; later
  // tests would otherwise run under 2 s.
  s3test::LoadS3Options({120});
  EXPECT_EQ(message.rfind("The request GET /-/vaults/outputs/jobs/trickle/output did not end within its deadline of "
                          "2 s",
                          0),
            0u)
      << message;
  // The bound lies 10 ms below the deadline, so a timer that fires slightly early still passes.
  // The upper bound shows that the cut did not wait for the output to end.
  EXPECT_GE(took, std::chrono::milliseconds(1990));
  EXPECT_LT(took, testsupport::seconds_bound(15));
}

// A peer that never answers is given up on the HTTP client's own 30 s.
TEST(GlacierClientSlow, APeerThatNeverAnswersFailsOnTheClientTimeout) {
  glaciertest::fake_glacier_t fake;
  const auto client = fake.Client();
  const auto started = std::chrono::steady_clock::now();
  // The 90 given to Wait leaves room for the client's 30 s, so the exception comes from the HTTP
  // client.
  EXPECT_THROW(Wait(client->GetArchiveJobOutput("outputs", "silent", 0, 100), 90), web::http::http_exception);
  // Shows that the time-out really ran: a refused connection would also throw http_exception, but
  // at once. The missing second allows for timer tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(29));
}

}  // namespace glacier_client_peer_test
