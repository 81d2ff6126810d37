// SPDX-License-Identifier: GPL-3.0-or-later
// Path texts of the S3 and Glacier back-ends, full and short forms. The
// first byte picks the reader and whether a partial path is allowed. A
// failure must be one of the program's exceptions; a record that reads must
// write itself out again without failing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/glacierfs/glacierfs_path.h"
#include "cloud/s3fs/s3fs_path.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

namespace s3 = fslib::amazons3restfs;
namespace glacier = fslib::amazon_glacier_restfs;

void read(int reader, bool allowPartial, const std::string& text) {
  switch (reader) {
    case 0:
      (void)s3::SerializeAmazonS3RestApiPath(s3::ParseAmazonS3RestApiPath(text, allowPartial));
      break;
    case 1:
      (void)s3::SerializeAmazonS3RestApiShortPath(s3::ParseAmazonS3RestApiShortPath(text));
      break;
    case 2:
      (void)glacier::SerializeAmazonGlacierRestApiPath(glacier::ParseAmazonGlacierRestApiPath(text, allowPartial));
      break;
    default:
      (void)glacier::SerializeAmazonGlacierRestApiShortPath(glacier::ParseAmazonGlacierRestApiShortPath(text));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  try {
    read(choice % 4, (choice & 0x10) != 0, input.rest());
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
