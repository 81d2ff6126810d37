// SPDX-License-Identifier: GPL-3.0-or-later
// Documents and header values an S3 peer sends: every listing, setting,
// multipart, delete and error reader and the "x-amz-restore" value. The first byte picks the reader. A failure must
// be one of the program's exceptions or the number conversion's standard
// ones; a record that reads must describe itself without failing, and a
// lock configuration must read back equal from what it writes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "cloud/s3/s3_documents.h"
#include "cloud/s3/s3_listings.h"
#include "cloud/s3/s3_values.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace amazon_rest::s3;

constexpr int kReaders = 14;

void read(int reader, const std::string& text) {
  switch (reader) {
    case 0:
      (void)SBucketList::FromXml(text).ToString();
      break;
    case 1: {
      SBucket bucket = SBucket::FromXml(text);
      bucket.IsTruncated = true;
      bucket.Append(SBucket::FromXml(text), true);
      (void)bucket.ToString();
      break;
    }
    case 2:
      (void)SBucketObjectVersions::FromXml(text).ToString();
      break;
    case 3:
      (void)SMultipartUploadList::FromXml(text).ToString();
      break;
    case 4:
      (void)SMultipartUploadPartsList::FromXml(text);
      break;
    case 5:
      (void)ParseRestoreStatus(text);
      break;
    case 6:
      (void)SBucketRegion::FromXml(text).ToString();
      break;
    case 7:
      (void)SBucketVersioning::FromXml(text).ToXml();
      break;
    case 8: {
      const SBucketObjectLockConfig config = SBucketObjectLockConfig::FromXml(text);
      fuzzsupport::check(SBucketObjectLockConfig::FromXml(config.ToXml()) == config);
      break;
    }
    case 9:
      (void)SMultipartUploadInit::FromXml(text).ToString();
      break;
    case 10:
      (void)SMultipartUploadPartCopyResult::FromXml(text);
      break;
    case 11:
      (void)ParseMultiObjectDeleteResult(text);
      break;
    case 12:
      (void)SMultipartUploadResult::FromXml(text).ToString();
      break;
    default:
      (void)SErrorResponse::FromXml(text).ToString();
      break;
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
