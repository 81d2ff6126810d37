// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_uploads.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>

#include <functional>
#include <string>

#include "cloud/glacier_tree_hash.h"
#include "cloud/lib_text.h"
#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"
#include "tests/cloud/glacier/glacier_fixture.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"

namespace {

using namespace amazon_rest::glacier;
using glaciertest::Fixture;

// Checks how upload results are read from response headers, how pages of parts and uploads are
// read from JSON, joined and printed, and how part hashes combine into one archive hash. Good
// input comes from fixture files, from literal JSON or from records built in code, while damaged
// pages run through one parameterized test. A failed read is judged at both ends of its exception:
// the first message gives the cause, the last trace line names the record being read.
web::http::http_response Response(const std::vector<std::pair<std::string, std::string>>& headers) {
  web::http::http_response response(web::http::status_codes::Created);
  for (const auto& [name, value] : headers) response.headers().add(name, value);
  return response;
}

TEST(GlacierUploadResults, ComeFromTheResponseHeaders) {
  const auto archive = SArchiveUploadResult::FromResponse(
      Response({{"Location", "/l"}, {"x-amz-archive-id", "a"}, {"x-amz-sha256-tree-hash", "h"}}));
  EXPECT_EQ(archive.Location + archive.ArchiveId + archive.TreeHash, "/lah");
  const auto init =
      SMultipartUploadInitResult::FromResponse(Response({{"Location", "/l"}, {"x-amz-multipart-upload-id", "u"}}));
  EXPECT_EQ(init.Location + init.MultipartUploadId, "/lu");
  const auto done = SMultipartUploadResult::FromResponse(Response({{"Location", "/l"}, {"x-amz-archive-id", "a"}}));
  EXPECT_EQ(done.Location + done.ArchiveId, "/la");

  try {
    // The upload id header is left out while Location is present, so the read has to fail on the
    // id.
    SMultipartUploadInitResult::FromResponse(Response({{"Location", "/l"}}));
    FAIL() << "read";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_first_msg(), "x-amz-multipart-upload-id header not found in response headers");
    EXPECT_EQ(e.get_lines().back().text, "Failed to extract SMultipartUploadInitResult from response");
  }
}

// Part ranges include both ends, so a size is last - first + 1: '0-1048575' gives offset 0 and
// size 1048576, and '1048576-1048576' gives size 1. Without the + 1 that last part would be empty.
TEST(GlacierUploadPages, ReadWithRangesAsOffsetAndSize) {
  const SMultipartUploadPartsList parts = SMultipartUploadPartsList::FromJson(Fixture("list_parts.json"));
  EXPECT_EQ(GetOptionalValue(parts.Marker), "m2");
  ASSERT_EQ(parts.Parts.size(), 2u);
  EXPECT_EQ(parts.Parts[0].Offset, 0u);
  EXPECT_EQ(parts.Parts[0].Size, 1048576u);
  EXPECT_EQ(parts.Parts[0].TreeHash, "aa");
  EXPECT_EQ(parts.Parts[1].Offset, 1048576u);
  EXPECT_EQ(parts.Parts[1].Size, 1u);

  const SMultipartUploadList uploads = SMultipartUploadList::FromJson(Fixture("list_multipart_uploads.json"));
  EXPECT_FALSE(uploads.Marker);
  ASSERT_EQ(uploads.UploadsList.size(), 2u);
  EXPECT_FALSE(uploads.UploadsList[1].ArchiveDescription);
  // An absent description prints as '<null>' inside the quotes, an absent marker as <null> without
  // them.
  EXPECT_EQ(uploads.ToString(),
            "Marker: <null>\nUploads List:\n  Archive Description: 'first', Creation Date: '2024-01-01T00:00:00.000Z', "
            "Multipart Upload Id: 'u1', Part SizeInBytes: 4194304, VaultARN: 'arn:v'\n  Archive Description: "
            "'<null>', Creation Date: '2024-01-02T00:00:00.000Z', Multipart Upload Id: 'u2', Part SizeInBytes: "
            "1048576, VaultARN: 'arn:v'");
  // An empty list is a valid page; a page without the list member is refused, as the
  // UploadsMissing case expects.
  EXPECT_EQ(SMultipartUploadList::FromJson(web::json::value::parse(amazon_rest::ToLibText("{\"UploadsList\":[]}"))).ToString(),
            "Marker: <null>\nUploads List: <empty>");
}

// A damaged page: the first message ("*" for the library's own text) and the outermost trace line.
struct damaged_page_case_t {
  const char* name;
  std::function<void(const web::json::value&)> read;
  std::string json;
  std::string first;
  // Type expected in the outermost line. A fault inside a single part is still reported under the
  // page that was being read.
  std::string record;
};

class GlacierDamagedUploadPage : public testing::TestWithParam<damaged_page_case_t> {};

TEST_P(GlacierDamagedUploadPage, FailsUnderTheRecordLine) {
  const damaged_page_case_t& c = GetParam();
  const web::json::value value = web::json::value::parse(amazon_rest::ToLibText(c.json));
  try {
    c.read(value);
    FAIL() << "read";
  } catch (const exc::runtime_exc_t& e) {
    if (c.first != "*") {
      EXPECT_EQ(e.get_first_msg(), c.first);
    }
    // Built from the parsed value, since its serialization may order or space the members
    // differently from the case's text.
    EXPECT_EQ(e.get_lines().back().text,
              "Failed to deserialize " + c.record + " from JSON '" + value.serialize() + "'");
  }
}

const auto kParts = [](const web::json::value& v) { SMultipartUploadPartsList::FromJson(v); };
const auto kUploads = [](const web::json::value& v) { SMultipartUploadList::FromJson(v); };
const auto kUpload = [](const web::json::value& v) { SMultipartUploadInfo::FromJson(v); };

std::string PartsWithRange(const std::string& range) {
  return "{\"Parts\":[{\"RangeInBytes\":\"" + range + "\",\"SHA256TreeHash\":\"aa\"}]}";
}

// The reversed range ends before it starts. '0-18446744073709551615' is in order but spans 2^64
// bytes, one more than a 64-bit size can hold, so the size would wrap to 0. '100' fails at the
// search for the dash; 'a-b' gets past that and fails at the number. The other rows drop a
// required member or set it to null.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlacierDamagedUploadPage,
    testing::Values(
        damaged_page_case_t{"RangeReversed", kParts, PartsWithRange("10-3"),
                            "The byte range '10-3' of a part is not a valid range.", "SMultipartUploadPartsList"},
        damaged_page_case_t{"RangeWholeSpace", kParts, PartsWithRange("0-18446744073709551615"),
                            "The byte range '0-18446744073709551615' of a part is not a valid range.",
                            "SMultipartUploadPartsList"},
        damaged_page_case_t{"RangeWithoutDash", kParts, PartsWithRange("100"),
                            "Delimiter '-' has not found in byte range string '100'", "SMultipartUploadPartsList"},
        damaged_page_case_t{"RangeNotNumber", kParts, PartsWithRange("a-b"), "*", "SMultipartUploadPartsList"},
        damaged_page_case_t{"PartWithoutHash", kParts, "{\"Parts\":[{\"RangeInBytes\":\"0-1\"}]}", "*",
                            "SMultipartUploadPartsList"},
        damaged_page_case_t{"PartsMissing", kParts, "{\"Marker\":\"m\"}", "*", "SMultipartUploadPartsList"},
        damaged_page_case_t{"UploadsMissing", kUploads, "{}", "*", "SMultipartUploadList"},
        damaged_page_case_t{"PartSizeNull", kUpload,
                            "{\"CreationDate\":\"c\",\"MultipartUploadId\":\"u\",\"PartSizeInBytes\":null,"
                            "\"VaultARN\":\"v\"}",
                            "*", "SMultipartUploadInfo"},
        damaged_page_case_t{"VaultMissing", kUpload,
                            "{\"CreationDate\":\"c\",\"MultipartUploadId\":\"u\",\"PartSizeInBytes\":1}",
                            "Field has not found", "SMultipartUploadInfo"}),
    [](const auto& info) { return std::string(info.param.name); });

SMultipartUploadPartsList PartsPage(const char* marker, std::uint64_t offset) {
  SMultipartUploadPartsList page;
  if (marker) page.Marker.emplace(marker);
  // Size comes before offset in SPartInfo; both are integers, so swapping them would still
  // compile.
  page.Parts.push_back(SPartInfo{1, offset, "h"});
  return page;
}

// With the flag set, Append accepts a page if the list so far has a marker, and then takes over
// the page's marker. Joining an unmarked page to 'm' therefore completes the list, and the next
// checked append throws.
TEST(GlacierUploadPages, AppendJoinsPagesAndChecksTheMarker) {
  SMultipartUploadPartsList parts = PartsPage("m", 0);
  parts.Append(PartsPage(nullptr, 1), true);
  EXPECT_FALSE(parts.Marker);
  ASSERT_EQ(parts.Parts.size(), 2u);
  EXPECT_EQ(parts.Parts[1].Offset, 1u);
  try {
    parts.Append(PartsPage("n", 2), true);
    FAIL() << "appended";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_first_msg(), "Appending content to non-truncated SMultipartUploadPartsList");
    EXPECT_EQ(e.get_lines().back().text, "Failed to append content to SMultipartUploadPartsList");
  }
  // The refused append left the list as it was, so a caller that catches the error does not hold a
  // stray third part.
  EXPECT_EQ(parts.Parts.size(), 2u);
  // Passing false skips the marker check: the page joins the completed list, which then carries
  // the marker 'n' again.
  parts.Append(PartsPage("n", 2), false);
  EXPECT_EQ(GetOptionalValue(parts.Marker), "n");

  SMultipartUploadList uploads;
  SMultipartUploadList page;
  page.Marker.emplace("next");
  page.UploadsList.resize(1);
  // A fresh list has no marker, yet the call without the flag accepts the page, so joining can
  // begin from an empty list.
  uploads.Append(page);
  EXPECT_EQ(GetOptionalValue(uploads.Marker), "next");
  EXPECT_EQ(uploads.UploadsList.size(), 1u);
}

TEST(GlacierArchiveInfo, FromPartsMatchesTheReferenceTreeHash) {
  // Two full leaves and a short tail: 1048576 + 1048576 + 500 = 2097652 bytes. The parts meet on
  // leaf boundaries, so joining their hashes pairwise builds the same tree as hashing the whole
  // content.
  const std::vector<std::size_t> sizes{kTreeHashLeafSize, kTreeHashLeafSize, 500};
  std::string whole;
  std::vector<SPartInfo> parts;
  std::uint32_t seed = 7;
  for (const std::size_t size : sizes) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
      // Unsigned overflow wraps by definition and is part of the generator. The top byte is used
      // because the low bits of such a sequence repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
    // The length of the content before this part is the part's offset: 0, 1048576, then 2097152.
    // Appending first would shift the offsets.
    parts.push_back(SPartInfo{size, whole.size(), CalcTreeHash(bytes)});
    whole.append(bytes.begin(), bytes.end());
  }
  const SMultipartUploadArchiveInfo info = SMultipartUploadArchiveInfo::FromParts(parts);
  EXPECT_EQ(info.ArchiveSize, 2097652u);
  // The script hashes the undivided content separately, so the expected value does not depend on
  // CalcTreeHash or FromParts.
  std::string reference =
      testsupport::run_python_fixture("cloud/tree_hash_reference.py", whole, std::to_string(whole.size()));
  while (!reference.empty() && reference.back() == '\n') reference.pop_back();
  EXPECT_EQ(amazon_rest::ToHex(info.TreeHash), reference);
  // An empty part list is an error, not the hash of empty content.
  EXPECT_EQ(testsupport::first_msg_of([] { SMultipartUploadArchiveInfo::FromParts({}); }),
            "Failed to compute tree hash");
}

}  // namespace
