// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_jobs.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>

#include <functional>
#include <string>

#include "cloud/lib_text.h"
#include "core/exc/exceptions.h"
#include "tests/cloud/glacier/glacier_fixture.h"
#include "tests/support/exception_text.h"

namespace {

using namespace amazon_rest::glacier;
using glaciertest::Fixture;

// Checks the Glacier job types in both directions: requests are turned into JSON and log text, and
// response headers and JSON documents are read back into results. Well-formed input comes from
// literals and fixture documents, while a parameterised table feeds damaged documents to the same
// readers and compares the error they raise. Each reader adds its own line to an exception on the
// way out, so a failure in a nested record carries one line per level. The tests share constants
// and helpers but no changing state, so they can run in any order.
TEST(GlacierJobRequests, WriteTheirBodiesAndLogTexts) {
  // An empty archive id is still written, unlike the empty inventory parameters below, and the
  // tier defaults to Standard.
  EXPECT_EQ(amazon_rest::FromLibText(SArchiveRetrievalJob{}.ToJson().serialize()),
            "{\"ArchiveId\":\"\",\"Tier\":\"Standard\",\"Type\":\"archive-retrieval\"}");
  // 7 matches no named tier, which must give a placeholder name instead of an exception. The "%1"
  // in the id must come through unchanged in both outputs, so it can't be taken for a format
  // argument.
  const SArchiveRetrievalJob unknown("a %1", static_cast<ERetrivealJobTier>(7));
  EXPECT_EQ(amazon_rest::FromLibText(unknown.ToJson().serialize()),
            "{\"ArchiveId\":\"a %1\",\"Tier\":\"UnknownRetrievalJobTier\",\"Type\":\"archive-retrieval\"}");
  EXPECT_EQ(unknown.ToString(), "Retrieval job: ArchiveID: 'a %1', Tier: 'UnknownRetrievalJobTier'");

  // Limit is sent as the JSON string "250", not as a number, and the empty dates and marker are
  // left out.
  EXPECT_EQ(amazon_rest::FromLibText(SInventoryRetrievalJob("", "", 250, "").ToJson().serialize()),
            "{\"InventoryRetrievalParameters\":{\"Limit\":\"250\"},\"Type\":\"inventory-retrieval\"}");
  // A limit of 0 counts as not set, yet the InventoryRetrievalParameters object itself is still
  // written.
  EXPECT_EQ(amazon_rest::FromLibText(SInventoryRetrievalJob{}.ToJson().serialize()),
            "{\"InventoryRetrievalParameters\":{},\"Type\":\"inventory-retrieval\"}");
  // With all four values set, the keys come out in alphabetical order, because the JSON library
  // sorts object members by default.
  const SInventoryRetrievalJob all("s", "e", 3, "m");
  EXPECT_EQ(
      amazon_rest::FromLibText(all.ToJson().serialize()),
      "{\"InventoryRetrievalParameters\":{\"EndDate\":\"e\",\"Limit\":\"3\",\"Marker\":\"m\",\"StartDate\":\"s\"},"
      "\"Type\":\"inventory-retrieval\"}");
  // The log text keeps unset values that the JSON drops: blanks for the texts and 0 for the limit.
  EXPECT_EQ(SInventoryRetrievalJob{}.ToString(),
            "Retrieval job: Inventory, StartDate: , EndDate: , Limit: 0, Marker: ");
  // Calling through the base reference must still give the inventory text, since code holding an
  // IRetrievalJob doesn't know the concrete type.
  const IRetrievalJob& job = all;
  EXPECT_EQ(job.ToString(), "Retrieval job: Inventory, StartDate: s, EndDate: e, Limit: 3, Marker: m");
}

TEST(GlacierJobRequests, TierNamesMatchExactly) {
  EXPECT_EQ(ParseRetrievalJobTier("Expedited"), ERetrivealJobTier::Expedited);
  EXPECT_EQ(ParseRetrievalJobTier("Bulk"), ERetrivealJobTier::Bulk);
  // Matching is case-sensitive, and an unknown name throws with the rejected text quoted, so
  // "bulk" fails where "Bulk" is accepted.
  EXPECT_EQ(testsupport::first_msg_of([] { ParseRetrievalJobTier("bulk"); }),
            "Incorrect ERetrivealJobTier string value = 'bulk'");
}

TEST(GlacierJobResult, ComesFromTheResponseHeaders) {
  web::http::http_response response(web::http::status_codes::Accepted);
  response.headers().add(U("Location"), amazon_rest::ToLibText("/1/vaults/v/jobs/j"));
  response.headers().add(U("x-amz-job-id"), amazon_rest::ToLibText("j"));
  const SInitiateJobResult result = SInitiateJobResult::FromResponse(response);
  // Joining both values with "|" lets one comparison show which of the two is wrong.
  EXPECT_EQ(result.Location + "|" + result.JobId, "/1/vaults/v/jobs/j|j");

  // With Location present and the job id absent, the read must fail instead of returning a
  // half-filled result.
  web::http::http_response partial(web::http::status_codes::Accepted);
  partial.headers().add(U("Location"), amazon_rest::ToLibText("/x"));
  try {
    SInitiateJobResult::FromResponse(partial);
    FAIL() << "read";
  } catch (const exc::runtime_exc_t& e) {
    // The first message holds the cause and the last line holds the context added by the reader,
    // so both ends of the exception are checked.
    EXPECT_EQ(e.get_first_msg(), "x-amz-job-id header not found in response headers");
    EXPECT_EQ(e.get_lines().back().text, "Failed to extract SInitiateJobResult from response");
  }
}

TEST(GlacierJobs, DescriptionPageAndInventoryRead) {
  const SJobInfo job = SJobInfo::FromJson(Fixture("describe_job.json"));
  EXPECT_EQ(job.Action, "ArchiveRetrieval");
  // The fatal check guards the dereference that follows.
  ASSERT_TRUE(job.ArchiveSizeInBytes);
  // A size of 0 that is present differs from an absent size: this one is set and holds 0, while
  // InventorySizeInBytes is not set at all.
  EXPECT_EQ(*job.ArchiveSizeInBytes.get(), 0u);
  EXPECT_FALSE(job.InventorySizeInBytes);
  EXPECT_FALSE(job.SNSTopic);
  EXPECT_TRUE(job.Completed);
  EXPECT_EQ(GetOptionalValue(job.RetrievalByteRange), "0-1048575");
  EXPECT_EQ(GetOptionalValue(job.Tier), ERetrivealJobTier::Bulk);
  EXPECT_EQ(GetOptionalValue(job.VaultARN), "arn:v");
  // The log text doesn't keep that difference: the present archive size and the absent inventory
  // size both print as 0.
  EXPECT_EQ(job.ToString(),
            "JobInfo: Action: 'ArchiveRetrieval', ArchiveId: 'a1', Archive SizeInBytes: 0, Inventory SizeInBytes: 0, "
            "JobId: 'j1', Status Code: 'Succeeded', Status Message: 'ok', Inventory Marker: m1");

  const SJobList page = SJobList::FromJson(Fixture("list_jobs.json"));
  EXPECT_EQ(GetOptionalValue(page.Marker), "next");
  // Must be fatal, because element 0 is read next through a reference into the page.
  ASSERT_EQ(page.JobList.size(), 1u);
  const SJobInfo& inventoryJob = page.JobList[0];
  EXPECT_EQ(GetOptionalValue(inventoryJob.InventorySizeInBytes), 12u);
  EXPECT_FALSE(inventoryJob.Tier);
  EXPECT_FALSE(inventoryJob.InventoryMarker);
  // Absent texts print as <null>, whereas an absent size prints as 0. Each job goes on its own
  // line, indented by two spaces.
  EXPECT_EQ(
      page.ToString(),
      "Marker: next\nJobs:\n  JobInfo: Action: 'InventoryRetrieval', ArchiveId: '<null>', Archive SizeInBytes: 0, "
      "Inventory SizeInBytes: 12, JobId: 'j2', Status Code: 'InProgress', Status Message: '<null>', Inventory "
      "Marker: <null>");
  // An empty job list is a valid page and prints <empty>; a document without the JobList field is
  // refused, as the ListWithoutJobList case shows.
  EXPECT_EQ(SJobList::FromJson(web::json::value::parse(amazon_rest::ToLibText("{\"JobList\":[]}"))).ToString(),
            "Marker: <null>\nJobs: <empty>");

  const SInventoryList inventory = SInventoryList::FromJson(Fixture("inventory.json"));
  ASSERT_EQ(inventory.ArchiveList.size(), 2u);
  // This is 2^64 - 1, the largest 64-bit unsigned value. Reading it through a double would round
  // it, so it shows that sizes are read as integers.
  EXPECT_EQ(inventory.ArchiveList[0].Size, 18446744073709551615ull);
  // "%1" in a description stays as it is, and an empty description prints as '' and not as <null>.
  EXPECT_EQ(inventory.ToString(),
            "VaultARN: arn:v\nInventory Date: 2024-01-03T00:00:00Z\nArchive List:\n  ArchiveId: 'a1', Description: "
            "'desc %1', SizeInBytes: '18446744073709551615', Creation Date: '2024-01-01T00:00:00Z', TreeHash: 'h1'"
            "\n  ArchiveId: 'a2', Description: '', SizeInBytes: '3', Creation Date: '2024-01-02T00:00:00Z', TreeHash: "
            "'h2'");
  EXPECT_EQ(SInventoryList::FromJson(
                web::json::value::parse(amazon_rest::ToLibText("{\"VaultARN\":\"v\",\"InventoryDate\":\"d\",\"ArchiveList\":[]}")))
                .ToString(),
            "VaultARN: v\nInventory Date: d\nArchive List: <empty>");
}

// A damaged document: the first message ("*" for the JSON library's own text) and the trace lines, outermost last.
struct damaged_job_case_t {
  // Becomes the suffix of the test name, so it must be unique in the table and hold only
  // characters that GoogleTest accepts there.
  const char* name;
  // Runs one of the readers and drops its result, since only the exception matters.
  std::function<void(const web::json::value&)> read;
  std::string json;
  std::string first;
  std::vector<std::string> traces;
};

class GlacierDamagedJob : public testing::TestWithParam<damaged_job_case_t> {};

// The text is parsed before the try block, so each case must be valid JSON; the damage lies in its
// fields or shape, and the exception comes from the reader. Catching only runtime_exc_t also means
// that a JSON library exception passing through unconverted fails the test.
TEST_P(GlacierDamagedJob, FailsUnderTheRecordLine) {
  const damaged_job_case_t& c = GetParam();
  const web::json::value value = web::json::value::parse(amazon_rest::ToLibText(c.json));
  try {
    c.read(value);
    FAIL() << "read";
  } catch (const exc::runtime_exc_t& e) {
    // For "*" the wording belongs to the library and isn't compared, but the trace lines still tie
    // the failure to its field and record.
    if (c.first != "*") {
      EXPECT_EQ(e.get_first_msg(), c.first);
    }
    // Only lines flagged as trace are collected, which leaves the cause out. Comparing whole
    // vectors then catches a missing line, an extra one or a wrong order.
    std::vector<std::string> traces;
    for (const auto& line : e.get_lines()) {
      if (line.trace) traces.push_back(line.text);
    }
    EXPECT_EQ(traces, c.traces);
  }
}

const auto kJob = [](const web::json::value& v) { SJobInfo::FromJson(v); };
const auto kJobs = [](const web::json::value& v) { SJobList::FromJson(v); };
const auto kInventory = [](const web::json::value& v) { SInventoryList::FromJson(v); };

// Four text fields of a job without the braces. Completed is left out on purpose, so that each
// case can omit it, null it or set it.
const std::string kBase = "\"Action\":\"A\",\"CreationDate\":\"c\",\"JobId\":\"j\",\"StatusCode\":\"s\"";
// The extra text must be empty or begin with a comma, since it is appended straight after the last
// field.
std::string Job(const std::string& extra) { return "{" + kBase + extra + "}"; }
// The expected line quotes the document as the library prints it, not as typed, hence the parse
// and serialize round trip. For instance, Completed is appended after StatusCode in the input but
// is printed between Action and CreationDate.
std::string JobLine(const std::string& json) {
  return "Failed to deserialize SJobInfo from JSON '" + amazon_rest::FromLibText(web::json::value::parse(amazon_rest::ToLibText(json)).serialize()) + "'";
}

// A missing field and a null one give the same trace lines but different first messages. A wrong
// tier name or null parameters add only the record line, while a wrong Completed or
// ArchiveSizeInBytes also adds a line naming the field. ListBadElement shows the full nesting: the
// field Action, then the job, then the list. The expected texts have sorted keys, so the inventory
// case ends with VaultARN although its input begins with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlacierDamagedJob,
    testing::Values(
        damaged_job_case_t{"TierCase",
                           kJob,
                           Job(",\"Completed\":true,\"Tier\":\"bulk\""),
                           "Incorrect ERetrivealJobTier string value = 'bulk'",
                           {JobLine(Job(",\"Completed\":true,\"Tier\":\"bulk\""))}},
        damaged_job_case_t{"CompletedMissing",
                           kJob,
                           Job(""),
                           "Field has not found",
                           {"Failed to get value from JSON field 'Completed'", JobLine(Job(""))}},
        damaged_job_case_t{"CompletedNull",
                           kJob,
                           Job(",\"Completed\":null"),
                           "*",
                           {"Failed to get value from JSON field 'Completed'", JobLine(Job(",\"Completed\":null"))}},
        damaged_job_case_t{"ParametersNull",
                           kJob,
                           Job(",\"Completed\":true,\"InventoryRetrievalParameters\":null"),
                           "*",
                           {JobLine(Job(",\"Completed\":true,\"InventoryRetrievalParameters\":null"))}},
        damaged_job_case_t{"SizeNegativeDouble",
                           kJob,
                           Job(",\"Completed\":true,\"ArchiveSizeInBytes\":-5.5"),
                           "*",
                           {"Failed to get value from JSON field 'ArchiveSizeInBytes'",
                            JobLine(Job(",\"Completed\":true,\"ArchiveSizeInBytes\":-5.5"))}},
        damaged_job_case_t{"NotAnObject", kJob, "[1]", "*", {"Failed to deserialize SJobInfo from JSON '[1]'"}},
        damaged_job_case_t{"ListWithoutJobList",
                           kJobs,
                           "{\"Marker\":\"m\"}",
                           "*",
                           {"Failed to deserialize SJobList from JSON '{\"Marker\":\"m\"}'"}},
        damaged_job_case_t{"ListBadElement",
                           kJobs,
                           "{\"JobList\":[{\"Completed\":true}]}",
                           "Field has not found",
                           {"Failed to get value from JSON field 'Action'",
                            "Failed to deserialize SJobInfo from JSON '{\"Completed\":true}'",
                            "Failed to deserialize SJobList from JSON '{\"JobList\":[{\"Completed\":true}]}'"}},
        damaged_job_case_t{
            "ArchiveSizeText",
            kInventory,
            "{\"VaultARN\":\"v\",\"InventoryDate\":\"d\",\"ArchiveList\":[{\"ArchiveId\":\"a\",\"ArchiveDescription\":"
            "\"\",\"CreationDate\":\"c\",\"Size\":\"3\",\"SHA256TreeHash\":\"h\"}]}",
            "*",
            {"Failed to deserialize SArchiveInfo from JSON '{\"ArchiveDescription\":\"\",\"ArchiveId\":\"a\","
             "\"CreationDate\":\"c\",\"SHA256TreeHash\":\"h\",\"Size\":\"3\"}'",
             "Failed to deserialize SInventoryList from JSON '{\"ArchiveList\":[{\"ArchiveDescription\":\"\","
             "\"ArchiveId\":\"a\",\"CreationDate\":\"c\",\"SHA256TreeHash\":\"h\",\"Size\":\"3\"}],\"InventoryDate\":"
             "\"d\",\"VaultARN\":\"v\"}'"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The offset starts at its default, so 100 bytes of a 100-byte object are the whole of it. Moved
// to offset 100 of a 300-byte object, the same bytes end at 200 and the piece is truncated.
TEST(GlacierArchiveData, PieceStateAndLogText) {
  SArchiveData data;
  data.Data.assign(100, 0);
  data.TotalObjectSize = 100;
  EXPECT_FALSE(data.IsTruncated());
  EXPECT_TRUE(data.IsDataFull());
  data.Offset = 100;
  data.TotalObjectSize = 300;
  data.VaultName = "v";
  data.ArchiveDescription = "d";
  EXPECT_TRUE(data.IsTruncated());
  EXPECT_FALSE(data.IsDataFull());
  // Size is the length of Data, and the two flags print as 1 and 0.
  EXPECT_EQ(data.ToString(),
            "Archive Description: 'd', Vault Name: 'v', Size: 100, Offset: 100, TotalObjectSize: 300, IsTruncated: 1, "
            "IsDataFull: 0");
}

}  // namespace
