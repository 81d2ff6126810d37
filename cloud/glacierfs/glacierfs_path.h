// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Path texts of the Glacier back-end: "AmazonGlacierRestApiFs://" followed by
// a small XML document whose one element says which archive operation to do.

#include <cstdint>
#include <string>

#include "core/util/guid.h"

namespace fslib::amazon_glacier_restfs {

inline constexpr char kAmazonGlacierRestApiPathPrefix[] = "AmazonGlacierRestApiFs://";

// Kind of operation; "remove" is the delete kind.
enum class EAmazonGlacierPathType : std::int32_t { upload = 0, download = 1, remove = 2 };

struct amazon_glacier_restfs_path_t {
  util::guid_t client_id;
  std::string vault_name;
  // Download: the retrieval job id; delete: the archive id; upload: a GUID text naming the upload.
  std::string target_id;
  EAmazonGlacierPathType type = EAmazonGlacierPathType::upload;
  // Upload only: the state to resume from and the archive description.
  std::string multipart_upload_id;
  std::int64_t next_part = 0;
  std::int64_t bytes_offset = 0;
  std::string target_descr;
  std::string progress_prefix;

  bool operator==(const amazon_glacier_restfs_path_t&) const = default;
};

std::string AmazonGlacierPathTypeToString(EAmazonGlacierPathType type);
// Exact, case-sensitive.
EAmazonGlacierPathType AmazonGlacierPathTypeFromString(const std::string& text);

// allowPartial: target id and type may be missing (a directory path merged with a name).
amazon_glacier_restfs_path_t ParseAmazonGlacierRestApiPath(const std::string& path, bool allowPartial);
std::string SerializeAmazonGlacierRestApiPath(const amazon_glacier_restfs_path_t& path);

// Short form: vault name and target id only; parses as a download.
amazon_glacier_restfs_path_t ParseAmazonGlacierRestApiShortPath(const std::string& path);
std::string SerializeAmazonGlacierRestApiShortPath(const amazon_glacier_restfs_path_t& path);

}  // namespace fslib::amazon_glacier_restfs
