// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/util/guid.h"

namespace disklib::amazon_s3 {

inline constexpr char kAmazonS3DiskPathPrefix[] = "AmazonS3Disk://";

// One object of a bucket, reached through a client of the process-wide
// registry. Text form: the prefix (any case), then
// <AmazonS3Disk ClientId=".." Bucket=".." Object=".."/>.
struct CAmazonS3DiskPath {
  util::guid_t ClientId;
  std::string Bucket;
  std::string Object;
};

CAmazonS3DiskPath ParseAmazonS3DiskPath(const std::string& path);
std::string MakeAmazonS3DiskPath(const CAmazonS3DiskPath& path);

}  // namespace disklib::amazon_s3
