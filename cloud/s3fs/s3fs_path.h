// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Path texts of the S3 back-end: "AmazonS3RestApiFs://" followed by a small
// XML document whose one element carries the object's coordinates.

#include <cstdint>
#include <string>

#include "core/util/guid.h"

namespace fslib::amazons3restfs {

inline constexpr char kAmazonS3RestApiPathPrefix[] = "AmazonS3RestApiFs://";

struct amazons3restfs_path_t {
  util::guid_t client_id;
  std::string bucket;
  // For directory operations a key prefix.
  std::string object;
  // Unfinished upload state: carried through unchanged.
  std::string multipart_upload_id;
  std::int64_t next_part = 0;
  std::int64_t bytes_offset = 0;
  std::string progress_prefix;

  bool operator==(const amazons3restfs_path_t&) const = default;
};

// allowPartial: the object may be missing (a directory path merged with a name).
amazons3restfs_path_t ParseAmazonS3RestApiPath(const std::string& path, bool allowPartial);
std::string SerializeAmazonS3RestApiPath(const amazons3restfs_path_t& path);

// Short form: bucket and object only.
amazons3restfs_path_t ParseAmazonS3RestApiShortPath(const std::string& path);
std::string SerializeAmazonS3RestApiShortPath(const amazons3restfs_path_t& path);

}  // namespace fslib::amazons3restfs
