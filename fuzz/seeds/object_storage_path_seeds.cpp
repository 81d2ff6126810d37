// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the S3 and Glacier path texts, written by the program's own
// path writers: a full path with every field, a bare one and the short forms.
#include <cstdint>
#include <string>

#include "cloud/glacierfs/glacierfs_path.h"
#include "cloud/s3fs/s3fs_path.h"
#include "core/util/guid.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

namespace s3 = fslib::amazons3restfs;
namespace glacier = fslib::amazon_glacier_restfs;

// A bit above the path selectors 0 to 3, so it can be combined with one without changing it;
// s3-directory uses it with selector 0.
constexpr std::uint8_t kPartial = 0x10;

void object_storage_path_seeds(const seeds_t& seeds) {
  const util::guid_t client = util::astr_to_guid("{01234567-89ab-cdef-0123-456789abcdef}");
  s3::amazons3restfs_path_t object;
  object.client_id = client;
  object.bucket = "bucket";
  object.object = "dir/file.ksf";
  seeds.add("s3-object", 0, s3::SerializeAmazonS3RestApiPath(object));
  // The upload fields are set after s3-object is written, so that seed carries just the client,
  // bucket and object.
  object.multipart_upload_id = "upload";
  object.next_part = 3;
  // 15 MiB, which fits three parts of 5 MiB beside next_part 3.
  object.bytes_offset = 15728640;
  object.progress_prefix = "job";
  seeds.add("s3-upload", 0, s3::SerializeAmazonS3RestApiPath(object));
  // Written by hand with the same client id, and without an object attribute.
  seeds.add("s3-directory", kPartial,
            "AmazonS3RestApiFs://<path client_id=\"{01234567-89ab-cdef-0123-456789abcdef}\" bucket=\"b\" />");
  // The object still holds the upload fields, so the short writer is given them too.
  seeds.add("s3-short", 1, s3::SerializeAmazonS3RestApiShortPath(object));

  glacier::amazon_glacier_restfs_path_t archive;
  archive.client_id = client;
  archive.vault_name = "vault";
  archive.target_id = "job-id";
  archive.type = glacier::EAmazonGlacierPathType::download;
  seeds.add("glacier-download", 2, glacier::SerializeAmazonGlacierRestApiPath(archive));
  // The archive is reused: the vault and target_id "job-id" stay set from the download seed.
  archive.type = glacier::EAmazonGlacierPathType::upload;
  archive.target_descr = "description";
  archive.multipart_upload_id = "upload";
  archive.next_part = 2;
  // 2 MiB, which fits two parts of 1 MiB beside next_part 2.
  archive.bytes_offset = 2097152;
  archive.progress_prefix = "job";
  seeds.add("glacier-upload", 2, glacier::SerializeAmazonGlacierRestApiPath(archive));
  seeds.add("glacier-short", 3, glacier::SerializeAmazonGlacierRestApiShortPath(archive));
}

const registration_t registration{{"object_storage_path_fuzz", object_storage_path_seeds}};

}  // namespace
}  // namespace fuzzseeds
