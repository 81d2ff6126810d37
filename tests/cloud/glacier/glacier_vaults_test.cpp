// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_vaults.h"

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

// Reads vault, tag, retrieval policy, capacity and error records and checks their fields, their
// printed form and, where a record is also written, its JSON. The helper here converts inline text
// to the JSON library's string type before parsing it, and FromLibText converts written JSON back
// for comparison. Damaged records share one parameterized test, which expects the outermost trace
// line to name the record type and quote the JSON that was read.
web::json::value Json(const std::string& text) { return web::json::value::parse(amazon_rest::ToLibText(text)); }

TEST(GlacierVaults, DescriptionAndPageRead) {
  const SVaultInfo vault = SVaultInfo::FromJson(Fixture("describe_vault.json"));
  EXPECT_EQ(vault.SizeInBytes, 0u);
  // The count covers the full unsigned 64-bit range. This is 2^64 - 1, which a pass through double
  // would round to 2^64.
  EXPECT_EQ(vault.NumberOfArchives, 18446744073709551615ull);
  EXPECT_FALSE(vault.LastInventoryDate);
  // The printed form leaves out the inventory date, whether it is unset as here or set as in the
  // listed vault below.
  EXPECT_EQ(vault.ToString(),
            "Vault name: 'v1', Creation date: '2024-01-01T00:00:00.000Z', Number of archives: 18446744073709551615, "
            "Size in bytes: 0, Vault ARN: 'arn:aws:glacier:us-east-1:123456789012:vaults/v1'");
  // NumberOfArchives is null and SizeInBytes is absent, and both read as 0. The name has no such
  // default: the VaultWithoutName case fails.
  const SVaultInfo bare = SVaultInfo::FromJson(
      Json("{\"CreationDate\":\"c\",\"NumberOfArchives\":null,\"VaultARN\":\"a\",\"VaultName\":\"n\"}"));
  EXPECT_EQ(bare.NumberOfArchives + bare.SizeInBytes, 0u);

  const SVaultList page = SVaultList::FromJson(Fixture("list_vaults.json"));
  EXPECT_FALSE(page.Marker);
  ASSERT_EQ(page.VaultList.size(), 1u);
  EXPECT_EQ(GetOptionalValue(page.VaultList[0].LastInventoryDate), "2024-01-02T00:00:00.000Z");
  EXPECT_EQ(page.ToString(),
            "Marker: <null>\nVaults:\n  Vault name: 'v1', Creation date: '2024-01-01T00:00:00.000Z', Number of "
            "archives: 2, Size in bytes: 3, Vault ARN: 'arn:v'");
  EXPECT_EQ(SVaultList::FromJson(Json("{\"Marker\":\"m\",\"VaultList\":[]}")).ToString(), "Marker: m\nVaults: <empty>");
}

TEST(GlacierVaults, TagsComeBackInKeyOrder) {
  const SVaultTags tags = SVaultTags::FromJson(Json("{\"Tags\":{\"b\":\"2\",\"a\":\"1\"}}"));
  // The extra parentheses keep the commas of the map type and its list from splitting the macro's
  // arguments.
  EXPECT_EQ(tags.Tags, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // The map sorts by key, so tags read as b, a are written as a, b, which makes the text
  // independent of the input order.
  EXPECT_EQ(amazon_rest::FromLibText(tags.ToJson().serialize()), "{\"Tags\":{\"a\":\"1\",\"b\":\"2\"}}");
  EXPECT_EQ(amazon_rest::FromLibText(SVaultTags::FromJson(Json("{\"Tags\":{}}")).ToJson().serialize()), "{\"Tags\":{}}");
  EXPECT_EQ(amazon_rest::FromLibText(SVaultTagKeys{}.ToJson().serialize()), "{\"TagKeys\":[]}");
  // Tag keys are a plain list and keep the order given, z before a.
  EXPECT_EQ(amazon_rest::FromLibText(SVaultTagKeys{{"z", "a"}}.ToJson().serialize()), "{\"TagKeys\":[\"z\",\"a\"]}");
}

TEST(GlacierVaults, PolicyWritesAndReads) {
  EXPECT_EQ(amazon_rest::FromLibText(SDataRetrievalPolicy{EDataRetrievalPolicyStrategy::BytesPerHour, 1073741824}.ToJson().serialize()),
            "{\"Policy\":{\"Rules\":[{\"BytesPerHour\":1073741824,\"Strategy\":\"BytesPerHour\"}]}}");
  // The limit is written with the BytesPerHour strategy; under FreeTier the 9 is dropped.
  EXPECT_EQ(amazon_rest::FromLibText(SDataRetrievalPolicy{EDataRetrievalPolicyStrategy::FreeTier, 9}.ToJson().serialize()),
            "{\"Policy\":{\"Rules\":[{\"Strategy\":\"FreeTier\"}]}}");
  // The value 5 stands for a strategy outside the known ones. Writing it does not throw: a fixed
  // name takes its place and the limit is left out of the JSON, though ToString still prints the
  // 7.
  const SDataRetrievalPolicy unknown{static_cast<EDataRetrievalPolicyStrategy>(5), 7};
  EXPECT_EQ(amazon_rest::FromLibText(unknown.ToJson().serialize()),
            "{\"Policy\":{\"Rules\":[{\"Strategy\":\"UnknownDataRetrievalPolicyStrategy\"}]}}");
  EXPECT_EQ(unknown.ToString(), "Strategy: 'UnknownDataRetrievalPolicyStrategy', Bytes Per Hour: 7");

  // Reading drops the limit too: the 5 under FreeTier is ignored and BytesPerHour ends as 0.
  const SDataRetrievalPolicy free =
      SDataRetrievalPolicy::FromJson(Json("{\"Policy\":{\"Rules\":[{\"Strategy\":\"FreeTier\",\"BytesPerHour\":5}]}}"));
  EXPECT_EQ(free.Strategy, EDataRetrievalPolicyStrategy::FreeTier);
  EXPECT_EQ(free.BytesPerHour, 0u);
  // The limit comes from the first rule, and the None rule after it does not reset it.
  const SDataRetrievalPolicy limited = SDataRetrievalPolicy::FromJson(
      Json("{\"Policy\":{\"Rules\":[{\"Strategy\":\"BytesPerHour\",\"BytesPerHour\":1073741824},{\"Strategy\":"
           "\"None\"}]}}"));
  EXPECT_EQ(limited.BytesPerHour, 1073741824u);
}

TEST(GlacierVaults, CapacityErrorAndPurchaseResult) {
  const SProvisionedCapacityList list = SProvisionedCapacityList::FromJson(
      Json("{\"ProvisionedCapacityList\":[{\"CapacityId\":\"c1\",\"StartDate\":\"s\",\"ExpirationDate\":\"e\"}]}"));
  // The text starts with a newline, for the empty list as well, so the heading begins on a line of
  // its own.
  EXPECT_EQ(list.ToString(),
            "\nProvisioned capacities List:\n  Capacity Id: 'c1', Start Date: 's', Expiration Date: 'e'");
  EXPECT_EQ(SProvisionedCapacityList::FromJson(Json("{\"ProvisionedCapacityList\":[]}")).ToString(),
            "\nProvisioned capacities List: <empty>");

  // Error bodies use lower-case member names, unlike the other records here, and JSON names match
  // by case.
  EXPECT_EQ(SErrorResponse::FromJson(
                Json("{\"code\":\"ResourceNotFoundException\",\"message\":\"Vault not found\",\"type\":\"Client\"}"))
                .ToString(),
            "ErrorCode: ResourceNotFoundException\n  Message: 'Vault not found'\n  Type: 'Client'");

  web::http::http_response response(web::http::status_codes::Created);
  // Header names and values have the HTTP library's string type, which is wide on Windows, hence
  // U() and ToLibText.
  response.headers().add(U("x-amz-capacity-id"), amazon_rest::ToLibText("cap"));
  EXPECT_EQ(SPurchaseProvisionedCapacityResult::FromResponse(response).CapacityId, "cap");
  try {
    // The Created status alone is not enough: without the capacity id header there is nothing to
    // return, and the read throws.
    SPurchaseProvisionedCapacityResult::FromResponse(web::http::http_response(web::http::status_codes::Created));
    FAIL() << "read";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_lines().back().text, "Failed to extract SPurchaseProvisionedCapacityResult from response");
  }
}

// A damaged body: the first message ("*" for the library's own text) and the outermost trace line.
struct damaged_vault_case_t {
  const char* name;
  std::function<void(const web::json::value&)> read;
  std::string json;
  std::string first;
  std::string record;
};

class GlacierDamagedVaultRecord : public testing::TestWithParam<damaged_vault_case_t> {};

TEST_P(GlacierDamagedVaultRecord, FailsUnderTheRecordLine) {
  const damaged_vault_case_t& c = GetParam();
  // Parsed outside the try block, so that malformed JSON in a case shows up as its own error and
  // not as a failed read.
  const web::json::value value = Json(c.json);
  try {
    c.read(value);
    FAIL() << "read";
  } catch (const exc::runtime_exc_t& e) {
    if (c.first != "*") {
      EXPECT_EQ(e.get_first_msg(), c.first);
    }
    EXPECT_EQ(e.get_lines().back().text,
              "Failed to deserialize " + c.record + " from JSON '" + amazon_rest::FromLibText(value.serialize()) + "'");
  }
}

// The rows show what a record cannot do without. A policy needs at least one rule, a BytesPerHour
// rule needs its limit, and an absent vault list is not taken as an empty one. Values are not
// adapted either: the tag value 1 is not turned into text, and the strategy 'none' does not match
// 'None'. Where the failure carries the JSON library's own text, '*' leaves the first message open
// and the trace line is still compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlacierDamagedVaultRecord,
    testing::Values(
        damaged_vault_case_t{"VaultWithoutName", [](const auto& v) { SVaultInfo::FromJson(v); },
                             "{\"CreationDate\":\"c\",\"VaultARN\":\"a\"}", "Field has not found", "SVaultInfo"},
        damaged_vault_case_t{"VaultListMissing", [](const auto& v) { SVaultList::FromJson(v); }, "{}", "*",
                             "SVaultList"},
        damaged_vault_case_t{"TagNotText", [](const auto& v) { SVaultTags::FromJson(v); }, "{\"Tags\":{\"a\":1}}", "*",
                             "SVaultTags"},
        damaged_vault_case_t{"PolicyNoRules", [](const auto& v) { SDataRetrievalPolicy::FromJson(v); },
                             "{\"Policy\":{\"Rules\":[]}}", "*", "SDataRetrievalPolicy"},
        damaged_vault_case_t{"PolicyStrategyCase", [](const auto& v) { SDataRetrievalPolicy::FromJson(v); },
                             "{\"Policy\":{\"Rules\":[{\"Strategy\":\"none\"}]}}",
                             "Incorrect EDataRetrievalPolicyStrategy string value = 'none'", "SDataRetrievalPolicy"},
        damaged_vault_case_t{"PolicyLimitMissing", [](const auto& v) { SDataRetrievalPolicy::FromJson(v); },
                             "{\"Policy\":{\"Rules\":[{\"Strategy\":\"BytesPerHour\"}]}}", "*", "SDataRetrievalPolicy"},
        damaged_vault_case_t{"CapacityWithoutExpiry", [](const auto& v) { SProvisionedCapacity::FromJson(v); },
                             "{\"CapacityId\":\"c\",\"StartDate\":\"s\"}", "Field has not found",
                             "SProvisionedCapacity"},
        damaged_vault_case_t{"ErrorWithoutType", [](const auto& v) { SErrorResponse::FromJson(v); },
                             "{\"code\":\"c\",\"message\":\"m\"}", "*", "SErrorResponse"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
