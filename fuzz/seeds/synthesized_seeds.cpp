// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the synthesized storage target, written by the storage's own writers. Files use
// banks of 64 bytes so that a whole file is a few KiB.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/synthesized/storage/meta_banks.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

using namespace stglib::synthesized::storage;

// A storage file held in one string, so that the metadata writers can run without a disk. Write
// grows the string and Read copies from it; the other queries return fixed answers. What the
// writers leave in bytes is the finished seed.
class seed_file_t : public stglib::shared::IStgFile {
 public:
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    // The range must lie within bytes, which reaches only as far as the furthest write so far.
    std::memcpy(buffer, bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    // The copy is complete when the call returns, and the task object is not touched.
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override { return bytes.size(); }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    // A write past the end grows the file, and resize fills any gap with zeros: 10 bytes written
    // at offset 100 of an empty file leave 110 bytes, the first 100 of them zero. A write inside
    // the file keeps its length.
    if (bytes.size() < offset + size) bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {}
  void Flush() override {}
  std::string GetPathText() override { return "seed"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath("seed"); }
  void Truncate(std::uint64_t) override {}
  std::uint32_t GetStgVersion() override { return kSynthesizedStgVersion; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return false; }
  bool IsWholeBankWriteRequired() override { return true; }
  bool IsBlockCloningAvailable() override { return false; }

  std::string bytes;
};

// Builds metadata whose content depends only on the two counts, so a seed comes out the same on
// each run. Either count may be zero, which leaves that part as the constructor made it.
std::shared_ptr<CRuntimeMetadata> sample(std::uint64_t records, std::uint64_t links) {
  auto metadata = std::make_shared<CRuntimeMetadata>();
  // The first value steps by 100 and the second by 50: three records give (0, 4096), (100, 4146)
  // and (200, 4196), each with 50 as the third value.
  for (std::uint64_t i = 0; i < records; ++i) metadata->GetRealDataMeta()->AddRecord(i * 100, 4096 + i * 50, 50);
  // The returned id is dropped; the call is made for what it leaves in the metadata. The index
  // keeps the paths distinct.
  for (std::uint64_t i = 0; i < links; ++i)
    metadata->GetSyntheticDataMeta()->GetExternalFileId("HostFS:///backups/file-" + std::to_string(i) + ".ksf");
  // The page is added only when an external file was named before it. Its range begins one step
  // after the last record: 3 records give 300 and 364.
  if (links != 0) metadata->GetSyntheticDataMeta()->AppendPage(4096, 2, records * 100, records * 100 + 64, 0x1234);
  return metadata;
}

// Stores a new header first, then commits the same metadata the given number of times through that
// header, and returns a copy of the whole file.
std::string file_with(const CRuntimeMetadata& metadata, int commits) {
  auto file = std::make_shared<seed_file_t>();
  auto header = CMetaHeader::CreateNew(64);
  header->Store(*file);
  // The end of file is asked of the header anew on each pass, so a second commit uses the value
  // the header holds after the first.
  for (int i = 0; i < commits; ++i)
    CommitSynthesizedMetadata(SMetaStoreContext{header->GetFileEof(), file, header}, metadata);
  return file->bytes;
}

// The metadata's own serialized form, without the header and the commit step that file_with adds.
std::string stream_of(const CRuntimeMetadata& metadata) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  metadata.Store(device);
  return std::string(device->get_buffer()->begin(), device->get_buffer()->end());
}

// Lays out a page by hand: a two-byte count, then that many entries with no padding after the
// count. The string is sized for exactly this, so count and length agree.
std::string page_of(std::uint16_t count) {
  std::string bytes(2 + count * sizeof(SSyntheticDataEntry), '\0');
  std::memcpy(bytes.data(), &count, 2);
  for (std::uint16_t i = 0; i < count; ++i) {
    // Entry 3, for example, is {12288, 4096, 1, 0, 103}; the third value alternates between 0 and
    // 1.
    const SSyntheticDataEntry entry{i * 4096u, 4096, i % 2u, 0, 100u + i};
    // Entries start at offset 2, which need not suit their alignment, so they are copied as bytes
    // rather than written through a pointer.
    std::memcpy(bytes.data() + 2 + i * sizeof(entry), &entry, sizeof(entry));
  }
  return bytes;
}

std::string link_of(std::uint32_t id, const std::string& path) {
  io::mem_dev_tt<> out;
  SExternalFileLink::Serialize(SExternalFileLink{id, path}, out);
  return std::string(out.get_buffer()->begin(), out.get_buffer()->end());
}

// The leading number sorts the inputs: 0 for whole files, 1 for bare metadata streams, 2 for pages
// and 3 for external file links. Each must match the helper that made the bytes.
void synthesized_stg_seeds(const seeds_t& seeds) {
  seeds.add("file-empty", 0, file_with(CRuntimeMetadata(), 1));
  seeds.add("file-records", 0, file_with(*sample(3, 2), 1));
  // Two commits of equal metadata, so the file has been through an update and not just a first
  // write.
  seeds.add("file-two-commits", 0, file_with(*sample(6, 1), 2));
  seeds.add("stream-empty", 1, stream_of(CRuntimeMetadata()));
  seeds.add("stream-records", 1, stream_of(*sample(4, 3)));
  seeds.add("page-one", 2, page_of(1));
  seeds.add("page-five", 2, page_of(5));
  seeds.add("link-ab", 3, link_of(7, "ab"));
  seeds.add("link-path", 3, link_of(0, "HostFS:///backups/file.ksf"));
}

const registration_t registration{{"synthesized_stg_fuzz", synthesized_stg_seeds}};

}  // namespace
}  // namespace fuzzseeds
