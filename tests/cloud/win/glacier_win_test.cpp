// SPDX-License-Identifier: GPL-3.0-or-later
// The Glacier client on WinHTTP against the fake service on the Linux side
// (kept by CTest steps, two entries a listing page), which recomputes every
// signature and payload hash before it answers. The fake is shared by the
// tests: each works in vaults of its own.
#include <gtest/gtest.h>

#include <cpprest/http_client.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_responses.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/lib_text.h"
#include "cloud/request_signing.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/cloud/win/kept_peer_lines.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/peer_keeper.h"

namespace glacier_win_test {

namespace glacier = amazon_rest::glacier;
using amazon_rest::FromLibText;
using amazon_rest::ToLibText;
using glaciertest::Wait;

// Used as the part size of uploads and as the step of ranged reads. Glacier builds its tree hash
// over chunks of 1 MiB, so a piece of this size is one leaf of the tree. The 64-bit type also
// keeps products such as i * kMiB in 64 bits.
constexpr std::uint64_t kMiB = 1048576;
// The name under which the peer keeper finds both the fake's port and its printed lines.
constexpr const char* kPeer = "cloud_glacier";

// A linear congruential generator modulo 2^32: the same size and seed give the same bytes, and
// different seeds keep the parts of an upload apart, so swapped parts would change the hash.
std::vector<std::uint8_t> Bytes(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : data) {
    state = state * 1664525u + 1013904223u;
    // The top eight bits are taken because the low bits of such a generator repeat after short
    // periods. With seed 0 the state starts at 1, becomes 1015568748, and the first byte is 60.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return data;
}

std::string Sha256Hex(const std::vector<std::uint8_t>& data) {
  return amazon_rest::ToHex(amazon_rest::CalcSha256(data.data(), data.size()));
}

// The client is new for each test, but the fake keeps its vaults and its printed lines across
// them. Tests therefore pick out their requests by vault name or upload id.
class WinGlacier : public testing::Test {
 protected:
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(testsupport::kept_peer_port(kPeer)); }

  // The secret is a parameter so that a test can sign wrongly. Signer and client are given the
  // same endpoint and region, because the signature covers the host that the request names.
  std::unique_ptr<glacier::CAmazonGlacierRestApiClient> Client(const std::string& secret = "glacier-fake-secret") const {
    auto auth = glacier::CreateGlacierAuth("AKIDGLACIERFAKE", secret, Endpoint(), "us-east-1");
    return std::make_unique<glacier::CAmazonGlacierRestApiClient>(Endpoint(), "us-east-1", auth);
  }

  // The peer's lines of the requests whose method and path start so.
  static std::vector<std::string> Requests(const std::string& methodAndPath, std::size_t atLeast = 1) {
    // The wait is bounded: after about ten seconds the lines found so far are returned even if
    // they are too few, so callers check the count themselves. With atLeast 0 the first look is
    // returned without waiting.
    return wincloudtest::KeptPeerLinesStarting(kPeer, "request " + methodAndPath,
                                               [&](const auto& lines) { return lines.size() >= atLeast; });
  }

  std::unique_ptr<glacier::CAmazonGlacierRestApiClient> m_client = Client();
};

// The signature and the payload hash are computed over UTF-8 texts that
// reach WinHTTP as UTF-16: the fake recomputing both shows they agree.
TEST_F(WinGlacier, VaultsAreCreatedDescribedAndListedOnePageWithSignedRequests) {
  // The request names the account as "-", and the fake answers with its number in the location.
  EXPECT_EQ(Wait(m_client->CreateVault("aa-win-1")), "/012345678901/vaults/aa-win-1");
  Wait(m_client->CreateVault("aa-win-2"));
  Wait(m_client->CreateVault("aa-win-3"));
  const glacier::SVaultInfo info = Wait(m_client->DescribeVault("aa-win-2"));
  EXPECT_EQ(info.VaultName, "aa-win-2");
  EXPECT_EQ(info.VaultARN, "arn:aws:glacier:us-east-1:012345678901:vaults/aa-win-2");
  EXPECT_EQ(info.SizeInBytes, 0u);
  EXPECT_FALSE(info.LastInventoryDate.has_value());

  // The fake answers the first two vault names in order and the third as the marker.
  const glacier::SVaultList page = Wait(m_client->ListVaults());
  // The listing covers vaults of other tests too. The "aa-" names sort before the "win-" ones,
  // which keeps this first page the same whatever ran earlier.
  ASSERT_EQ(page.VaultList.size(), 2u);
  EXPECT_EQ(page.VaultList[0].VaultName, "aa-win-1");
  EXPECT_EQ(page.VaultList[1].VaultName, "aa-win-2");
  EXPECT_EQ(glacier::GetOptionalValue(page.Marker), "aa-win-3");

  // The groups are, in order, method, path, host, version, signature verdict and hash verdict, so
  // the checks below start at group 3.
  const std::regex request(R"(request (\S+) (\S+) host=(\S+) version=(\S+) sig=(\w+) hash=(\w+))");
  const auto lines = Requests("PUT /-/vaults/aa-win-", 3);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, request)) << line;
    // The host header carries the service and region in front of the endpoint's address, although
    // the connection itself goes to 127.0.0.1.
    EXPECT_EQ(match[3].str(), "glacier.us-east-1.127.0.0.1:" + std::to_string(testsupport::kept_peer_port(kPeer)));
    EXPECT_EQ(match[4].str(), "2012-06-01");
    EXPECT_EQ(match[5].str(), "ok") << line;
    EXPECT_EQ(match[6].str(), "ok") << line;
  }
}

TEST_F(WinGlacier, AWrongSecretIsRefusedAsAnAccessError) {
  try {
    // The temporary client lives until the end of the full statement, and so until Wait has
    // returned.
    Wait(Client("not-the-secret")->DescribeVault("aa-win-1"));
    ADD_FAILURE() << "no REST error";
  } catch (const amazon_rest::CAmazonRestApiException& error) {
    EXPECT_EQ(error.GetStatusCode(), 403);
    EXPECT_TRUE(error.IsAccessDenied());
    EXPECT_NE(std::string(error.what()).find("InvalidSignatureException"), std::string::npos) << error.what();
  }
}

// JSON bodies go through the library's wide values: the bytes the fake
// received (and hashed) must be the UTF-8 the Linux build sends.
TEST_F(WinGlacier, TagsWithNonAsciiValuesRoundTripAsUtf8) {
  Wait(m_client->CreateVault("win-tagged"));
  glacier::SVaultTags tags;
  // Written as escaped bytes, so the encoding of the source file does not matter. The text holds
  // one character of two UTF-8 bytes and two characters of three.
  tags.Tags["owner"] = "J\xC3\xBCrgen \xE2\x9C\x93 \xE6\x97\xA5";
  Wait(m_client->AddTagsToVault("win-tagged", tags));
  // The space at the end closes the path, so a request with a longer query would not match.
  const auto lines = Requests("POST /-/vaults/win-tagged/tags?operation=add ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("hash=ok"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("body={\"Tags\":{\"owner\":\"J\xC3\xBCrgen \xE2\x9C\x93 \xE6\x97\xA5\"}}"), std::string::npos)
      << lines[0];
  EXPECT_EQ(Wait(m_client->ListVaultTags("win-tagged")).Tags, tags.Tags);
}

TEST_F(WinGlacier, AnArchiveUploadedInPartsIsStoredWithItsTreeHashAndListedOverPages) {
  const std::string vault = "win-parts";
  const std::string id = Wait(m_client->MultipartUploadInit(vault, kMiB, "win parts")).MultipartUploadId;
  // Two full parts and a short last one of 10 bytes, 2 * 1048576 + 10 = 2097162 bytes in all,
  // which is the archive size expected at completion.
  const std::vector<std::vector<std::uint8_t>> pieces = {Bytes(kMiB, 1), Bytes(kMiB, 2), Bytes(10, 3)};
  std::vector<glacier::SPartInfo> sent;
  std::vector<std::uint8_t> whole;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // UploadPart gets a copy, because the piece is needed again below for its tree hash and for
    // the joined archive.
    const glacier::SUploadPartResult part =
        Wait(m_client->UploadPart(vault, id, i * kMiB, std::vector<std::uint8_t>(pieces[i])));
    EXPECT_EQ(part.Offset, i * kMiB);
    EXPECT_EQ(part.Size, pieces[i].size());
    EXPECT_EQ(part.TreeHash, glacier::CalcTreeHash(pieces[i]));
    // The size comes before the offset in this structure. Both are plain numbers, so a swap would
    // compile.
    sent.push_back({part.Size, part.Offset, part.TreeHash});
    whole.insert(whole.end(), pieces[i].begin(), pieces[i].end());
  }
  // Two parts a page: the listing follows the marker to the third.
  const glacier::SMultipartUploadPartsList listed = Wait(m_client->MultipartUploadGetPartsList(vault, id));
  ASSERT_EQ(listed.Parts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listed.Parts[i].Offset, sent[i].Offset);
    EXPECT_EQ(listed.Parts[i].Size, sent[i].Size);
    EXPECT_EQ(listed.Parts[i].TreeHash, sent[i].TreeHash);
  }
  // Three parts at two a page take two requests. The upload id in the prefix keeps out the
  // listings of other uploads.
  EXPECT_EQ(Requests("GET /-/vaults/win-parts/multipart-uploads/" + id, 2).size(), 2u);

  // The tree hash is built from the parts' hashes without the data. The leaves here are h1, h2 and
  // h3; h1 and h2 are hashed together, h3 moves up unpaired, and the root is the hash of those
  // two. That equals the hash over the joined bytes because the parts start on MiB boundaries.
  const auto info = glacier::SMultipartUploadArchiveInfo::FromParts(sent);
  EXPECT_EQ(info.TreeHash, glacier::CalcTreeHash(whole));
  const glacier::SMultipartUploadResult done = Wait(m_client->MultipartUploadComplete(vault, id, info));
  // The request that began the upload could not name the id yet, and parts are sent with PUT, so
  // one line is left.
  const auto complete = Requests("POST /-/vaults/win-parts/multipart-uploads/" + id);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_NE(complete[0].find("archive-size=[2097162]"), std::string::npos) << complete[0];
  EXPECT_NE(complete[0].find("tree-hash=[" + amazon_rest::ToHex(info.TreeHash) + "]"), std::string::npos)
      << complete[0];

  // What the fake keeps (a request of its own, not a service operation).
  web::http::http_request request(web::http::methods::GET);
  request.set_request_uri(web::uri(ToLibText("/-/vaults/" + vault + "/archives/" + done.ArchiveId)));
  web::http::http_response response = Wait(m_client->MakeRequest(request, "", 1048576));
  // Has to come before the body is read: an error answer would otherwise be taken for the stored
  // archive's description.
  glacier::CheckErrorResponse(response);
  const web::json::value stored = glacier::ReadJsonBody(response);
  EXPECT_EQ(stored.at(U("Size")).as_number().to_uint64(), whole.size());
  // The plain SHA-256 over the joined pieces checks content and order independently of the tree
  // hash, which the client computed itself.
  EXPECT_EQ(FromLibText(stored.at(U("SHA256")).as_string()), Sha256Hex(whole));
  EXPECT_EQ(FromLibText(stored.at(U("SHA256TreeHash")).as_string()), amazon_rest::ToHex(info.TreeHash));
}

TEST_F(WinGlacier, JobsAreStartedListedAndTheirOutputReadInRangesCheckedByTreeHash) {
  Wait(m_client->CreateVault("win-jobs"));
  const glacier::SInitiateJobResult first = Wait(m_client->InitiateJob("win-jobs", glacier::SInventoryRetrievalJob()));
  EXPECT_EQ(first.JobId, "job-1");
  EXPECT_EQ(first.Location, "/012345678901/vaults/win-jobs/jobs/job-1");
  glacier::SInventoryRetrievalJob limited;
  limited.Limit = 100;
  Wait(m_client->InitiateJob("win-jobs", limited));
  Wait(m_client->InitiateJob("win-jobs", glacier::SArchiveRetrievalJob()));
  // Each start was waited for before the next one was sent, so the lines stand in that order:
  // without a limit, with a limit, archive retrieval.
  const auto starts = Requests("POST /-/vaults/win-jobs/jobs ", 3);
  ASSERT_EQ(starts.size(), 3u);
  // Without a limit the parameters are still sent, as an empty object.
  EXPECT_NE(starts[0].find("body={\"InventoryRetrievalParameters\":{},\"Type\":\"inventory-retrieval\"}"),
            std::string::npos)
      << starts[0];
  // The limit is a number in the structure but travels as a JSON string.
  EXPECT_NE(starts[1].find("{\"Limit\":\"100\"}"), std::string::npos) << starts[1];

  const glacier::SJobList page = Wait(m_client->ListJobs("win-jobs"));
  // ListJobs returns one page and does not follow the marker, unlike the listing of parts. The
  // third job appears just as the marker.
  ASSERT_EQ(page.JobList.size(), 2u);
  EXPECT_EQ(page.JobList[0].JobId, "job-1");
  EXPECT_FALSE(page.JobList[0].Completed);
  EXPECT_EQ(page.JobList[0].StatusCode, "InProgress");
  EXPECT_EQ(glacier::GetOptionalValue(page.Marker), "job-3");

  // No test here creates the vault "outputs" or its jobs; the fake brings them along, finished.
  const glacier::SJobInfo job = Wait(m_client->DescribeJob("outputs", "three-mib"));
  EXPECT_TRUE(job.Completed);
  EXPECT_EQ(job.Action, "ArchiveRetrieval");
  EXPECT_EQ(glacier::GetOptionalValue(job.ArchiveId), "archive-three-mib");
  const std::uint64_t size = glacier::GetOptionalValue(job.ArchiveSizeInBytes);
  ASSERT_EQ(size, 3 * kMiB);
  std::vector<std::uint8_t> whole;
  // Three rounds, at offsets 0, 1048576 and 2097152. The size was asserted first, so a wrong
  // answer cannot change their number.
  for (std::uint64_t offset = 0; offset < size; offset += kMiB) {
    const glacier::SArchiveData piece = Wait(m_client->GetArchiveJobOutput("outputs", "three-mib", offset, kMiB));
    EXPECT_EQ(piece.Offset, offset);
    EXPECT_EQ(piece.TotalObjectSize, size);
    // A fatal check, since a short piece would shift what is appended after it and blur the final
    // hash comparison.
    ASSERT_EQ(piece.Data.size(), kMiB);
    whole.insert(whole.end(), piece.Data.begin(), piece.Data.end());
  }
  EXPECT_EQ(amazon_rest::ToHex(glacier::CalcTreeHash(whole)), glacier::GetOptionalValue(job.SHA256TreeHash));
}

// One row for each way an output can go wrong. The job id selects the fake's misbehaviour, and
// offset and size are the range asked for, both zero where no range is wanted.
struct output_fault_t {
  const char* jobId;
  std::uint64_t offset;
  std::uint64_t size;
  const char* message;  // a regular expression over the first message
};

// Outputs that are damaged, lie about their length or range, or are cut:
// each fails, none passes for the data.
TEST_F(WinGlacier, DamagedOrMisframedOutputsFailTheRead) {
  // "cut" accepts a non-empty message of whatever wording, as the transport reports the lost
  // connection. "ignorerange" asks for the second MiB and is sent more than that, so the limit in
  // its message is the size of the range.
  const output_fault_t faults[] = {
      {"corrupt", 0, 0, "^SHA256 Tree Hash mismatch - received: '[0-9a-f]{64}', computed: '[0-9a-f]{64}'$"},
      {"norange", 0, 1000, "^There is no Content-Range header$"},
      {"cut", 0, 2 * kMiB, "."},
      {"ignorerange", kMiB, kMiB, "larger than its limit of 1048576 bytes"},
      {"nolength", 0, 0,
       "^The answer \\(status 200\\) names no Content-Length for its object data, so a body cut short by the "
       "connection could not be told from a whole one\\.$"},
      {"chunkedoutput", 0, 0,
       "^The answer \\(status 200\\) sends object data in chunks \\(Transfer-Encoding 'chunked'\\) instead of "
       "naming its length"},
  };
  for (const output_fault_t& fault : faults) {
    SCOPED_TRACE(fault.jobId);
    const std::string message = testsupport::first_msg_or_foreign_of(
        [&] { Wait(m_client->GetArchiveJobOutput("outputs", fault.jobId, fault.offset, fault.size)); });
    EXPECT_TRUE(std::regex_search(message, std::regex(fault.message))) << message;
  }
}

// An output sent a byte every half second, each well inside WinHTTP's
// time-outs, is cut at the request's deadline, which names the request.
TEST_F(WinGlacier, ATricklingOutputIsCutAtTheRequestsDeadline) {
  s3test::s3_options_t options;
  // The options are not tied to a client: the fixture's client was built before this and still has
  // to obey the new deadline.
  options.requestDeadlineSec = 2;
  s3test::LoadS3Options(options);
  const auto started = std::chrono::steady_clock::now();
  // The wait of 60 is far longer than the deadline, so it is the client that ends the read and not
  // the test.
  const std::string what = testsupport::what_of<std::exception>(
      [&] { Wait(m_client->GetArchiveJobOutput("outputs", "trickle", 0, 0), 60); });
  const auto took = std::chrono::steady_clock::now() - started;
  // Put back before the checks, so the short deadline does not reach later tests in the same
  // process.
  s3test::LoadS3Options({120});
  EXPECT_EQ(
      what.rfind("The request GET /-/vaults/outputs/jobs/trickle/output did not end within its deadline of 2 s", 0), 0u)
      << what;
  // Ten milliseconds short of the two seconds, which leaves room for timers and clocks that do not
  // agree exactly.
  EXPECT_GE(took, std::chrono::milliseconds(1990));
  EXPECT_LT(took, testsupport::seconds_bound(15));
}

// WinHTTP follows redirects by itself unless told not to; a redirect must
// reach the client, which does nothing with it.
TEST_F(WinGlacier, ARedirectFailsNamingWhereTheServicePointsAndIsNotFollowed) {
  const std::string output = Endpoint() + "/-/vaults/outputs/jobs/nohash/output";
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { Wait(m_client->DescribeVault("redirect")); }),
            "Amazon REST error: 'The service redirects the request (status 307) to '" + output +
                "'; nothing was done.', error code: 307");
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { Wait(m_client->DescribeVault("moved")); }),
            "Amazon REST error: 'The service redirects the request (status 301) without naming where to; nothing "
            "was done.', error code: 301");
  // Asks for no lines at least, so the log is taken as it stands: there is nothing to wait for
  // when a request must be absent. The "moved" request has completed since the redirect, which
  // gave a followed one time to show.
  EXPECT_TRUE(Requests("GET /-/vaults/outputs/jobs/nohash", 0).empty());
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { Wait(m_client->DescribeVault("twolengths")); }),
            "The answer carries differing Content-Length values '10, 20': its length is ambiguous.");
}

}  // namespace glacier_win_test
