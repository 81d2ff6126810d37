// SPDX-License-Identifier: GPL-3.0-or-later
// JSON bodies a Glacier peer sends (jobs, inventories, uploads, parts,
// vaults, tags, policies, capacity and errors),
// and the byte ranges of its parts lists.
// The first byte picks the reader. A failure must be one of the program's
// exceptions (the bare range parser may also give the number conversion's
// standard ones); a record that reads must describe itself without failing.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <cpprest/json.h>

#include "cloud/glacier/glacier_jobs.h"
#include "cloud/glacier/glacier_uploads.h"
#include "cloud/glacier/glacier_vaults.h"
#include "cloud/rest_helpers.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace amazon_rest::glacier;

constexpr int kReaders = 14;

void read(int reader, const std::string& text) {
  if (reader == 4) {
    try {
      (void)amazon_rest::ParseByteRange(text);
    } catch (const std::invalid_argument&) {
      // The range parser passes the number conversion's own errors up; the
      // record readers wrap them.
    } catch (const std::out_of_range&) {
    }
    return;
  }
  web::json::value value;
  try {
    value = web::json::value::parse(text);
  } catch (const web::json::json_exception&) {
    return;
  }
  switch (reader) {
    case 0:
      (void)SJobInfo::FromJson(value).ToString();
      break;
    case 1:
      (void)SJobList::FromJson(value).ToString();
      break;
    case 2:
      (void)SArchiveInfo::FromJson(value).ToString();
      break;
    case 3:
      (void)SInventoryList::FromJson(value).ToString();
      break;
    case 5:
      (void)SMultipartUploadInfo::FromJson(value).ToString();
      break;
    case 6: {
      SMultipartUploadList uploads = SMultipartUploadList::FromJson(value);
      uploads.Append(SMultipartUploadList::FromJson(value));
      (void)uploads.ToString();
      break;
    }
    case 8:
      (void)SVaultInfo::FromJson(value).ToString();
      break;
    case 9:
      (void)SVaultList::FromJson(value).ToString();
      break;
    case 10:
      // Tags that read are written back.
      (void)SVaultTags::FromJson(value).ToJson().serialize();
      break;
    case 11: {
      const SDataRetrievalPolicy policy = SDataRetrievalPolicy::FromJson(value);
      const SDataRetrievalPolicy again = SDataRetrievalPolicy::FromJson(policy.ToJson());
      fuzzsupport::check(again.Strategy == policy.Strategy && again.BytesPerHour == policy.BytesPerHour);
      break;
    }
    case 12:
      (void)SProvisionedCapacityList::FromJson(value).ToString();
      break;
    case 13:
      (void)SErrorResponse::FromJson(value).ToString();
      break;
    default: {
      // Every part that reads has a size that fits its place in the archive.
      const SMultipartUploadPartsList parts = SMultipartUploadPartsList::FromJson(value);
      for (const SPartInfo& part : parts.Parts)
        fuzzsupport::check(part.Size != 0 && part.Offset + (part.Size - 1) >= part.Offset);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const int reader = input.byte() % kReaders;
  try {
    read(reader, input.rest());
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
