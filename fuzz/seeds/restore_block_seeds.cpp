// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the records a restore reads blocks with: block restore
// descriptors and data block references, descriptor lists, external FIB
// identities with FIB source restore info, and the stored blocks of legacy
// storages with their headers and records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/block_formats.h"
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "core/io/mem_stream.h"
#include "core/util/zlib_util.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/block/compression_spec.h"

namespace fuzzseeds {
namespace {

using stglib::shared::CBlockRestoreDescriptorsArray;
using stglib::shared::CBlockRestoreDescriptorsList;
using stglib::shared::CExtFibIdentity;
using stglib::shared::CFibSrcRestoreInfo;
using stglib::shared::SBlockRestoreDescriptor;
using stglib::shared::SDataBlockRef;
using stglib::shared::SExtFibPath;
using stglib::shared::SHtExtFilePath;

// Assembles restore records from fixed sample values and serialises them into seeds for four
// targets. Small factories build descriptors, an external FIB identity and legacy blocks, and the
// seed functions combine them, so one factory often feeds several seeds and a change to it alters
// them all. Three of the targets get a leading choice byte through the longer add overload; the
// descriptor list target gets its bytes without one. The legacy helpers lay out length prefixes,
// headers and payloads by hand, so the order in which they join the pieces is the format itself.
std::vector<char> digest_bytes(std::uint8_t fill) { return std::vector<char>(16, static_cast<char>(fill)); }

// One flag switches the digest and the id together: without it the descriptor gets an empty buffer
// and a null id, so the two are absent in the same seed.
SBlockRestoreDescriptor data_block(bool withDigest) {
  SBlockRestoreDescriptor descriptor;
  const SDataBlockRef ref = SDataBlockRef::InitInBlock(1 << 20, io::block::kCompressionLz4, 65536, 8192, 5000);
  descriptor.InitDataBlock(3, ref, withDigest ? pool::pooled_buffer_t(digest_bytes(0x11)) : pool::pooled_buffer_t(),
                           withDigest ? id_of(0x42) : nullptr);
  return descriptor;
}

SBlockRestoreDescriptor sparse(std::uint64_t size) {
  SBlockRestoreDescriptor descriptor;
  descriptor.InitSparse(size, digest_bytes(0x22));
  return descriptor;
}

// An empty version is a valid argument here and is used for the seed without a version.
SBlockRestoreDescriptor archived(const std::string& version) {
  SBlockRestoreDescriptor descriptor;
  descriptor.InitArchived(1, 77, 1048576, 31337, digest_bytes(0x33), id_of(0x07), version);
  return descriptor;
}

// The target reads a descriptor after an even first byte, a data block
// reference after an odd one.
void block_restore_descriptor_seeds(const seeds_t& seeds) {
  seeds.add("data-block", 0, written([](auto& out) { data_block(true).Serialize(out); }));
  seeds.add("data-block-no-digest", 0, written([](auto& out) { data_block(false).Serialize(out); }));
  seeds.add("sparse", 0, written([](auto& out) { sparse(1048576).Serialize(out); }));
  seeds.add("archived", 0, written([](auto& out) { archived("3f2a9c1e-block-version").Serialize(out); }));
  seeds.add("archived-no-version", 0, written([](auto& out) { archived("").Serialize(out); }));
  // The initialiser list's backing array lives as long as refs, so the loop may safely refer to
  // its elements. 1 << 30 still fits a 32-bit int; a shift by 31 would not be a plain positive
  // value.
  const auto refs = {SDataBlockRef::InitPlain(4096), SDataBlockRef::InitWithSize(8192, 1048576),
                     SDataBlockRef::InitUncompressed(12288, 65536),
                     SDataBlockRef::InitInBlock(1 << 30, io::block::kCompressionZlibHigh, 1048576, 524288, 400000)};
  // Names follow list order, ref-0 to ref-3, so inserting an entry in the middle renames the seeds
  // after it.
  int n = 0;
  for (const SDataBlockRef& ref : refs)
    seeds.add("ref-" + std::to_string(n++), 1, written([&](auto& out) { ref.Serialize(out); }));
}

void block_restore_descriptors_list_seeds(const seeds_t& seeds) {
  seeds.add("empty", written([](auto& out) { CBlockRestoreDescriptorsList().Serialize(out); }));
  // The first arguments run 0, 1, 2, 7, 3: out of order and with a gap from 4 to 6, so the list is
  // not filled as a plain ascending sequence.
  CBlockRestoreDescriptorsList list;
  list.Add(0, data_block(true));
  list.Add(1, sparse(1048576));
  list.Add(2, CBlockRestoreDescriptorsArray(65536).CreateDefaultSparseDescriptor());
  list.Add(7, archived("v1"));
  list.Add(3, data_block(false));
  seeds.add("mixed", written([&](auto& out) { list.Serialize(out); }));
}

// Each call builds a fresh identity, so the seeds that use it share no object. The file path is
// stored into the identity first, then the format and the separate path object are set.
std::shared_ptr<CExtFibIdentity> sample_identity() {
  auto identity = std::make_shared<CExtFibIdentity>();
  SHtExtFilePath("vm/disk-0.rpl", true).StoreTo(*identity);
  identity->SetFormat("vmdk");
  auto path = std::make_shared<SExtFibPath>();
  path->protocol = "relativePath";
  path->SetStringProperty(SExtFibPath::EPropRelativePath, "replica/disk-0.rpl");
  path->ApplyOptions({{"diskFormat", "flat"}});
  // A negative property number puts an integer property beside the string property and the options
  // set above.
  path->SetIntProperty(-5, 12);
  identity->SetPath(path);
  return identity;
}

// The target reads an identity (and an external FIB attach spec) after an even
// first byte, FIB source restore info after an odd one.
void ext_fib_identity_seeds(const seeds_t& seeds) {
  seeds.add("identity-empty", 0, str(*CExtFibIdentity().ToBuffer()));
  seeds.add("identity", 0, str(*sample_identity()->ToBuffer()));
  auto absolute = std::make_shared<CExtFibIdentity>();
  SHtExtFilePath("/replicas/vm/disk-1.rpl", false).StoreTo(*absolute);
  absolute->SetValues({{"absPath", "/replicas/vm/disk-1.rpl"}, {"owner", "job-7"}});
  seeds.add("identity-absolute", 0, str(*absolute->ToBuffer()));
  stglib::tstg::SExtFibAttachSpec spec;
  spec.importMode = stglib::tstg::kExtFibImportIndex;
  spec.identity = sample_identity();
  spec.fileSize = 0x40000000;
  // The spec is written into a memory stream, and the buffer is fetched only after Serialize has
  // filled it.
  io::mem_stream_tt<> specBytes;
  spec.Serialize(specBytes);
  seeds.add("attach-spec", 0, str(*specBytes.get_buffer()));
  // A default-constructed info carries no identity; the next seed wraps the sample identity, so
  // both forms are present.
  seeds.add("info-internal", 1, str(*CFibSrcRestoreInfo::Serialize(CFibSrcRestoreInfo())));
  seeds.add("info-external", 1, str(*CFibSrcRestoreInfo::Serialize(CFibSrcRestoreInfo(sample_identity()))));
}

// Compresses into a shared vector and takes only the first length bytes, the count reported
// through the last argument, rather than relying on the vector's own size.
std::string zlib_of(const std::string& plain) {
  auto vector = std::make_shared<CZlibUtil::bytes_t>();
  std::uint64_t length = 0;
  CZlibUtil::CompressToVector(plain.data(), plain.size(), vector, length);
  return std::string(vector->data(), length);
}

std::string bytes(const std::vector<std::uint8_t>& raw) { return std::string(raw.begin(), raw.end()); }

// The leading u32 is 12 plus the data size and leaves out its own four bytes: 3000 data bytes give
// 3012. The data must already be in the form that compression names, since nothing is compressed
// here.
std::string ksf_v2(std::int32_t compression, const std::string& data) {
  stglib::kolvafs::ksf_block_header_t header;
  header.compression = compression;
  return le32(static_cast<std::uint32_t>(12 + data.size())) + bytes(header.serialize()) + data;
}

// The digest and data sizes are set before the header is serialised and asked for its summary
// size, which becomes the u32 prefix. The digest length is stored in one byte, so a digest must
// not exceed 255 bytes.
std::string rbk_v2(std::int32_t compression, const std::string& digest, const std::string& data) {
  stglib::kolvafs::rbk_block_header_t header;
  header.compression = compression;
  header.block_offset = 3 * stglib::kolvafs::kLegacyBlockSize;
  header.digest_length = static_cast<std::uint8_t>(digest.size());
  header.data_length = data.size();
  header.block_length = 4000;
  std::vector<std::uint8_t> raw;
  header.serialize(raw);
  return le32(static_cast<std::uint32_t>(header.get_summary_size())) + bytes(raw) + digest + data;
}

// Lays out a u32, a one-byte digest length, the digest, a u32 payload length and the zlib payload.
// With a 16-byte digest the payload starts at offset 4 + 1 + 16 + 4 = 25.
std::string legacy_record(const std::string& digest, const std::string& plain) {
  const std::string payload = zlib_of(plain);
  return le32(5) + std::string(1, static_cast<char>(digest.size())) + digest +
         le32(static_cast<std::uint32_t>(payload.size())) + payload;
}

// First byte modulo 4: KSF header, RBK header, inflated legacy RBK record,
// stored block. A stored block's own first byte picks RBK (even) or KSF
// (odd); the block starts after it.
void legacy_block_seeds(const seeds_t& seeds) {
  const std::string plain = sample_text(3000);
  const std::string digest(16, '\x5A');
  seeds.add("ksf-header", 0, bytes(stglib::kolvafs::ksf_block_header_t(io::block::kCompressionLz4).serialize()));
  std::vector<std::uint8_t> rbk;
  stglib::kolvafs::rbk_block_header_t header;
  header.digest_length = 16;
  header.data_length = 100;
  header.block_length = 1048576;
  header.serialize(rbk);
  seeds.add("rbk-header", 1, bytes(rbk));
  // The record goes in without outer compression here, since this choice takes it already
  // inflated.
  seeds.add("legacy-record", 2, legacy_record(digest, plain));

  const std::string ksf = std::string(1, '\x01');
  seeds.add("stored-ksf-zero", 3, ksf + le32(0));
  // Compression -1 goes with the plain text, while the zlib seed below passes compressed data to
  // match its header.
  seeds.add("stored-ksf-v2-plain", 3, ksf + ksf_v2(-1, plain));
  seeds.add("stored-ksf-v2-zlib", 3, ksf + ksf_v2(io::block::kCompressionZlibHigh, zlib_of(plain)));
  const std::string compressed = zlib_of(plain);
  // Here the prefix counts the compressed bytes alone, with no header between the two, unlike the
  // v2 blocks above.
  seeds.add("stored-ksf-legacy", 3, ksf + le32(static_cast<std::uint32_t>(compressed.size())) + compressed);

  // The count constructor is needed: a string made from the literal "\x00" would stop at the zero
  // and hold no selector byte.
  const std::string rbkSelector = std::string(1, '\x00');
  seeds.add("stored-rbk-v2", 3, rbkSelector + rbk_v2(-1, digest, plain));
  seeds.add("stored-rbk-v2-no-digest", 3, rbkSelector + rbk_v2(io::block::kCompressionZlibHigh, "", zlib_of(plain)));
  // The whole record is compressed again, so its payload is deflated twice: once inside the record
  // and once with the fields around it.
  const std::string record = zlib_of(legacy_record(digest, plain));
  seeds.add("stored-rbk-legacy", 3, rbkSelector + le32(static_cast<std::uint32_t>(record.size())) + record);
}

const registration_t registration{{"block_restore_descriptor_fuzz", block_restore_descriptor_seeds},
                                  {"block_restore_descriptors_list_fuzz", block_restore_descriptors_list_seeds},
                                  {"ext_fib_identity_fuzz", ext_fib_identity_seeds},
                                  {"legacy_block_fuzz", legacy_block_seeds}};

}  // namespace
}  // namespace fuzzseeds
