// SPDX-License-Identifier: GPL-3.0-or-later
// Answers captured from a real S3 and Glacier peer (moto) by
// tests/fixtures/cloud/capture_peer_answers.py: what the readers make of them.
#include <gtest/gtest.h>

#include <cpprest/json.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cloud/glacier/glacier_jobs.h"
#include "cloud/glacier/glacier_vaults.h"
#include "cloud/s3/s3_documents.h"
#include "cloud/s3/s3_listings.h"

namespace {

namespace s3 = amazon_rest::s3;
namespace glacier = amazon_rest::glacier;

// Runs captured XML and JSON answers through the S3 and Glacier document readers and compares a
// short text made from the result. Each case names a captured file, a function that parses it and
// condenses the fields of interest into one string, and the string expected. Captured loads the
// file's bytes unchanged and gives an empty string when it cannot be opened, which the test body
// rejects before reading. A new capture needs only another entry in the list of values.
std::string Captured(const std::string& name) {
  std::ifstream in(std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/captured/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One capture and its check. Since read returns plain text, readers with unrelated result types
// share one test body, and a mismatch prints as two readable strings.
struct answer_case_t {
  const char* file;
  std::function<std::string(const std::string&)> read;
  std::string expected;
};

class CapturedPeerAnswer : public testing::TestWithParam<answer_case_t> {};

TEST_P(CapturedPeerAnswer, Reads) {
  const std::string text = Captured(GetParam().file);
  // A missing capture stops here with its file name, instead of surfacing as a parse error on
  // empty text.
  ASSERT_FALSE(text.empty()) << GetParam().file;
  EXPECT_EQ(GetParam().read(text), GetParam().expected);
}

// Parses the text before handing it on, because the Glacier readers take a JSON value where the S3
// ones take the text itself. The value lives until read returns.
std::string Json(const std::string& text, const std::function<std::string(const web::json::value&)>& read) {
  return read(web::json::value::parse(text));
}

INSTANTIATE_TEST_SUITE_P(
    Moto, CapturedPeerAnswer,
    testing::Values(
        answer_case_t{"s3_list_objects_v2_page.xml",
                      [](const std::string& text) {
                        const s3::SBucket page = s3::SBucket::FromXml(text);
                        std::string keys;
                        // The brackets make spaces within keys visible: a reader that trimmed or
                        // collapsed them would not give [p/ lead][p/a  b].
                        for (const auto& object : page.Contents) keys += "[" + object.Key + "]";
                        // A truncated page counts as having more only if it also carries the token
                        // needed to ask for the next one.
                        return keys + (page.IsTruncated && !page.NextContinuationToken.empty() ? " more" : " last");
                      },
                      "[p/ lead][p/a  b] more"},
        answer_case_t{"s3_list_object_versions.xml",
                      [](const std::string& text) {
                        const s3::SBucketObjectVersions versions = s3::SBucketObjectVersions::FromXml(text);
                        // With an empty list, at throws and the case fails, where an index would
                        // be undefined behaviour.
                        const auto& first = versions.Versions.at(0);
                        // The number counts the whole list, delete markers included: the first of
                        // the 5 entries is itself a marker.
                        return first.Key + (first.IsDeleteMarker ? " marker " : " version ") +
                               std::to_string(versions.Versions.size());
                      },
                      "p/z marker 5"},
        answer_case_t{"s3_list_multipart_uploads.xml",
                      [](const std::string& text) {
                        const s3::SMultipartUploadList list = s3::SMultipartUploadList::FromXml(text);
                        // The empty brackets in the expected text show that the next key marker
                        // was read as empty.
                        return list.BucketName + " " + list.Uploads.at(0).ObjectName + " [" + list.NextKeyMarker + "]";
                      },
                      "bkt big []"},
        answer_case_t{"s3_bucket_location.xml",
                      [](const std::string& text) { return s3::SBucketRegion::FromXml(text).Region; }, "us-east-1"},
        answer_case_t{"s3_object_lock.xml",
                      [](const std::string& text) {
                        const s3::SBucketObjectLockConfig config = s3::SBucketObjectLockConfig::FromXml(text);
                        // The lock can be on without a default retention mode, so the two are
                        // reported separately: on, then None.
                        return std::string(config.ObjectLockEnabled ? "on " : "off ") + s3::ToString(config.Mode);
                      },
                      "on None"},
        answer_case_t{"s3_error_no_such_bucket.xml",
                      [](const std::string& text) { return s3::SErrorResponse::FromXml(text).Code; }, "NoSuchBucket"},
        answer_case_t{"glacier_describe_vault.json",
                      [](const std::string& text) {
                        return Json(text, [](const web::json::value& v) {
                          const glacier::SVaultInfo vault = glacier::SVaultInfo::FromJson(v);
                          return vault.VaultName + " " + std::to_string(vault.SizeInBytes);
                        });
                      },
                      "v1 13"},
        answer_case_t{"glacier_list_vaults.json",
                      [](const std::string& text) {
                        return Json(text, [](const web::json::value& v) {
                          const glacier::SVaultList list = glacier::SVaultList::FromJson(v);
                          // The marker is optional, and its absence means that the listing is
                          // complete.
                          return std::to_string(list.VaultList.size()) + (list.Marker ? " more" : " last");
                        });
                      },
                      "1 last"},
        answer_case_t{"glacier_describe_job.json",
                      [](const std::string& text) {
                        return Json(text, [](const web::json::value& v) {
                          const glacier::SJobInfo job = glacier::SJobInfo::FromJson(v);
                          // The tier is optional in a job, so it is unwrapped before it is turned
                          // into text.
                          return job.Action + " " + glacier::ToString(glacier::GetOptionalValue(job.Tier));
                        });
                      },
                      "InventoryRetrieval Standard"},
        answer_case_t{"glacier_list_jobs.json",
                      [](const std::string& text) {
                        return Json(text, [](const web::json::value& v) {
                          const glacier::SJobList list = glacier::SJobList::FromJson(v);
                          return std::to_string(list.JobList.size()) + (list.Marker ? " more" : " last");
                        });
                      },
                      "1 last"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so
      // s3_object_lock.xml becomes s3_object_lock_xml. Names must also be unique, so two cases
      // cannot use the same file.
      std::string name = info.param.file;
      for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
