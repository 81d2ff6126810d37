// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the file-system layer: blob files, extent paths, file-level
// restore texts.
#include <cstdint>
#include <string>

#include "core/util/file_info.h"
#include "core/util/guid.h"
#include "fs/acl/linux_acl.h"
#include "fs/blob/blob_file.h"
#include "fs/blob/blob_record.h"
#include "fs/extent_path.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

// Builds one run of records, directories first, then a file with its data and metadata, and stores
// it twice: as bare concatenated bytes and as a file made by WriteBlobFile.
void blob_file_seeds(const seeds_t& seeds) {
  std::string records;
  const auto add_record = [&](fslib::blobfs::blob_record_kind_t kind, const std::string& name,
                              const std::string& payload) {
    // The buffer must have its full size before the call below, which writes through a raw
    // pointer; the name's length is added to the fixed header size.
    std::string header(fslib::blobfs::blob_record_layout_t::kHeaderSize + name.size(), '\0');
    fslib::blobfs::WriteBlobRecordHeader(header.data(), kind, name, payload.size());
    records += header + payload;
  };
  add_record(fslib::blobfs::blob_record_kind_t::create_dir, "", std::string(1, '\1'));
  add_record(fslib::blobfs::blob_record_kind_t::create_dir, "/vm", std::string(1, '\1'));
  add_record(fslib::blobfs::blob_record_kind_t::create_file, "/vm/disk.vmdk", std::string(1, '\0'));
  // Eight zero bytes, then the count 300 as a 32-bit number, then the sample bytes requested with
  // that same count; change both together.
  std::string data = std::string(8, '\0') + le32(300) + sample_mixed(300);
  add_record(fslib::blobfs::blob_record_kind_t::data, "", data);
  util::file_info_t info;
  info.name.set("disk.vmdk");
  const std::string meta = written([&](auto& out) { info.Serialize(out); });
  add_record(fslib::blobfs::blob_record_kind_t::metadata, "", le32(static_cast<std::uint32_t>(meta.size())) + meta);
  seeds.add("records", records);
  // Goes straight to the seed's path instead of through seeds.add, since WriteBlobFile creates the
  // file itself.
  fslib::blobfs::WriteBlobFile(cnt::array_t<char>(records.begin(), records.end()), seeds.path("blob-file").string());
}

// Covers an extent with a default archive id, an extent with an archive id, and a default location
// with neither.
void extent_path_seeds(const seeds_t& seeds) {
  const util::guid_t extent("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  const util::guid_t archive("0f8fad5b-d9cb-469f-a165-70867728950e");
  seeds.add("extent", fslib::fs_path_t(fslib::extent_location_t(extent, util::guid_t()), "/chain/full.ksf").ToString());
  seeds.add("extent-archive", fslib::fs_path_t(fslib::extent_location_t(extent, archive), "/a/b.ksi").ToString());
  seeds.add("plain", fslib::fs_path_t(fslib::extent_location_t(), "/backups/job/full.ksf").ToString());
}

void flr_texts_seeds(const seeds_t& seeds) {
  // Parsed and written back, so the seed holds the form AclToText produces; only the second entry
  // fills its middle field.
  seeds.add("acl", linuxacl::AclToText(linuxacl::AclFromText("1::111|2:1000:110|4::101|16::111|32::100")));
  seeds.add("mounted-path", "mnt/disk1/home/user/report.txt");
  // The zero byte parts mask from name and is appended as a char, because a literal would end at
  // it. Here report1.doc fits the second mask, report?.doc.
  seeds.add("mask-and-name", std::string("*.txt; report?.doc") + '\0' + "report1.doc");
  seeds.add("plain-mask", std::string("notes") + '\0' + "notes");
}

const registration_t registration{
    {"blob_file_fuzz", blob_file_seeds}, {"extent_path_fuzz", extent_path_seeds}, {"flr_texts_fuzz", flr_texts_seeds}};

}  // namespace
}  // namespace fuzzseeds
