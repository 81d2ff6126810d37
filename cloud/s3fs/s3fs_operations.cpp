// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3fs/s3fs_operations.h"

#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3fs/s3fs_file_streams.h"
#include "cloud/s3fs/s3fs_path.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/file_info.h"
#include "core/util/str_helpers.h"
#include "fs/metadata_status.h"

namespace fslib::amazons3restfs {

namespace {

// Maps file-system calls to S3 requests. The calls that reach the service themselves parse the
// path, create a client for the client id in it and block on the answer; opening for reading
// leaves the same steps to the stream's constructor. No client or listing is kept between calls,
// so the throttling context is the only state they share. Most operations with no counterpart here
// throw, while a few answer false or a default result.
constexpr char kSeparators[] = "\\/|";

std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> MakeClient(
    const amazons3restfs_path_t& path, const std::shared_ptr<io::CNetworkTrottlingCtx>& throttling) {
  return amazon_rest::s3::CreateS3Client(amazon_rest::s3::GetS3ClientRegistry(), path.client_id, throttling);
}

}  // namespace

amazons3restfs_operations_t::amazons3restfs_operations_t(std::shared_ptr<io::CNetworkTrottlingCtx> throttling)
    : m_throttling(std::move(throttling)) {}

// Parsing, client creation and the size request run inside the stream's constructor, so a failure
// in them surfaces here and not at the first Read.
file_rstream_ptr_t amazons3restfs_operations_t::OpenFile4Read(const std::string& path) {
  return std::make_shared<amazons3restfs_file_rstream_t>(path, m_throttling);
}

file_rstream_ptr_t amazons3restfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t amazons3restfs_operations_t::OpenDisk4Read(const std::string& diskPath) {
  throw exc::runtime_exc_t("AmazonS3 Rest API FS doesn't support disk operations. Disk path: [%1]", diskPath);
}

// The stream's constructor throws, so no pointer is ever returned; CreateNewFile ends the same
// way, whatever its overwrite flag.
file_wstream_ptr_t amazons3restfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t length) {
  return std::make_shared<amazons3restfs_file_wstream_t>(path, length);
}

file_wstream_ptr_t amazons3restfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size, bool) {
  return OpenFile4Write(path, size);
}

void amazons3restfs_operations_t::CreateDir(const std::string& path) {
  throw exc::runtime_exc_t("AmazonS3 Rest API FS doesn't support folder operations. Folder path: [%1]", path);
}

bool amazons3restfs_operations_t::IsFileExist(const std::string& path) {
  try {
    const amazons3restfs_path_t parsed = ParseAmazonS3RestApiPath(path, false);
    // One key is enough: the object itself sorts first under its own prefix.
    const amazon_rest::s3::SBucket listing =
        MakeClient(parsed, m_throttling)->GetBucket(parsed.bucket, parsed.object, "", "", 1).get();
    // The prefix also matches longer keys: asking for "a/b" when only "a/bc" exists lists "a/bc",
    // so the whole key is compared. Emptiness is tested first because front() needs an element.
    return !listing.Contents.empty() && listing.Contents.front().Key == parsed.object;
  } catch (const std::exception& e) {
    // A failed request is thrown on and not answered with false, so a caller cannot mistake an
    // unreachable service for a missing file.
    exc::rethrow_with_trace("Failed to check is file exists. Path: [%1]", path, e);
  }
}

void amazons3restfs_operations_t::DeleteFile(const std::string& path) {
  try {
    const amazons3restfs_path_t parsed = ParseAmazonS3RestApiPath(path, false);
    MakeClient(parsed, m_throttling)->DeleteObject(parsed.bucket, parsed.object, "").get();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to delete file. Path: [%1]", path, e);
  }
}

bool amazons3restfs_operations_t::IsRenameSupported() { return false; }

void amazons3restfs_operations_t::RenameFile(const std::string& oldPath, const std::string& newPath) {
  throw exc::runtime_exc_t("AmazonS3 Rest API FS doesn't support rename operation. Current path: [%1], new path: [%2]",
                           oldPath, newPath);
}

backup_media_ptr_t amazons3restfs_operations_t::GetBackupMedia() {
  throw exc::runtime_exc_t("AmazonS3 Rest API FS doesn't support backup media");
}

util::file_info_t amazons3restfs_operations_t::GetFileMetadata(const std::string&) {
  throw exc::runtime_exc_t("AmazonS3 Rest API FS doesn't support file metadata");
}

// Returns a default status without a request and without throwing, unlike GetFileMetadata; both
// arguments are ignored.
metadata_status_t amazons3restfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) {
  return {};
}

bool amazons3restfs_operations_t::TryGetSymLinkInfo(const std::string&, std::string&) { return false; }

bool amazons3restfs_operations_t::CreateSymLink(const std::string& linkPath, const std::string& target) {
  throw exc::runtime_exc_t("AmazonS3 Rest API FS doesn't support symlink creation. Link path: [%1], content: [%2]",
                           linkPath, target);
}

std::vector<util::file_info_t> amazons3restfs_operations_t::EnumerateDirectoryContent(const std::string& folderPath) {
  try {
    const amazons3restfs_path_t parsed = ParseAmazonS3RestApiPath(folderPath, false);
    // The prefix is plain text and not a folder: "a/b" lists "a/b/1" and "a/bc" alike. The 0 asks
    // for no limit on the keys, where IsFileExist asks for 1.
    const amazon_rest::s3::SBucket listing =
        MakeClient(parsed, m_throttling)->GetBucket(parsed.bucket, parsed.object, "", "", 0).get();
    std::vector<util::file_info_t> result;
    result.reserve(listing.Contents.size());
    for (const amazon_rest::s3::SBucketObject& entry : listing.Contents) {
      util::file_info_t& info = result.emplace_back();
      info.type.set(util::file_type_t::file);
      // As this is the whole key, merging it with the same folder path again would double the
      // prefix: "a/b" and "a/b/1" would give "a/b/a/b/1".
      info.name.set(entry.Key);
      info.size.set(entry.Size);
    }
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate directory content. Path: [%1]", folderPath, e);
  }
}

std::string amazons3restfs_operations_t::MergePath(const std::string& folderPath, const std::string& name) {
  amazons3restfs_path_t merged = ParseAmazonS3RestApiPath(folderPath, true);
  // Separators are trimmed on both sides of the joint so that one slash stays there: "a/b/" and
  // "/c" become "a/b/c". The other fields come along unchanged from the folder path.
  merged.object = util::str_trim_right(merged.object, kSeparators) + "/" + util::str_trim_left(name, kSeparators);
  return SerializeAmazonS3RestApiPath(merged);
}

}  // namespace fslib::amazons3restfs
