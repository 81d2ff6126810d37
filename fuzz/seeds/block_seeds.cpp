// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of data blocks, FIB blocks, block records and buffers, and of the
// areas and crypto policies built from them.
#include <cstdint>
#include <memory>
#include <string>

#include "compression/lz4_compression_alg.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/area/area.h"
#include "io/area/area_list.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/block_rec.h"
#include "io/block/compression_spec.h"
#include "io/block/crypto_policy.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"

namespace fuzzseeds {
namespace {

// Builds small blocks, block records, areas and crypto policies from sample bytes and adds their
// serialised forms as seeds for two fuzz targets. make_block and the two helpers after it supply
// the parts, which the two seed functions wrap in larger structures and write out. The number
// given with each seed selects the record type, so it must match the object being written. The
// registration at the end pairs each seed function with its target's name.
io::block::data_block_ref_t make_block(const std::string& plain, std::uint8_t compression, bool digest,
                                       const std::shared_ptr<crypto::CKeySetId>& keySet) {
  io::block::content_ref_t content = content_of(plain);
  // Only LZ4 changes the content; with another compression value the plain bytes are stored under
  // that value, so a new codec needs its own branch here.
  if (compression == io::block::kCompressionLz4)
    content = alglib::compress::CLz4CompressionAlg(1 << 20).CompressContent(*content);
  // The digest is a fixed pattern, the 16 bytes 0xA0 to 0xAF, and is not computed from the
  // content. It is filled in even when the caller asks for no digest.
  pool::byte_vector_t digestBytes(16);
  for (std::size_t i = 0; i < digestBytes.size(); ++i) digestBytes[i] = static_cast<char>(0xA0 + i);
  // The size passed first is that of the plain text, not of the content, which may have been
  // compressed above.
  return io::block::CDataBlock::Create(plain.size(), compression, content,
                                       digest ? io::block::digest_ref_t(digestBytes) : io::block::digest_ref_t(),
                                       keySet);
}

// The key set id is only attached to the block: nothing here encrypts the content, which is just
// LZ4-compressed.
io::block::data_block_ref_t packed_block() {
  return make_block(sample_mixed(2000), io::block::kCompressionLz4, true, id_of(0x42));
}

io::block::BlockRecPtr block_record() {
  const std::string recordBytes = sample_text(500);
  const io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
  // The position follows from the number before it: 3 * 4096 = 12288. The block list in area_seeds
  // relies on these values.
  record->Set(pool::byte_vector_t(20, '\x5D'), 3, 3 * 4096, recordBytes.size(),
              std::make_shared<io::block::buf_t>(recordBytes.size(), recordBytes.data()));
  return record;
}

// The first byte picks the record: data block, FIB block, block record,
// buffer, content buffer.
void data_block_seeds(const seeds_t& seeds) {
  const auto plainBlock = make_block(sample_text(300), io::block::kCompressionNone, false, nullptr);
  const auto packedBlock = packed_block();
  seeds.add("data-block-plain", 0, written([&](auto& out) { plainBlock->Serialize(out); }));
  seeds.add("data-block-lz4-digest-keyset", 0, written([&](auto& out) { packedBlock->Serialize(out); }));
  const auto fib = io::block::CreateFibBlock(65536, 1, packedBlock);
  seeds.add("fib-block", 1, written([&](auto& out) { fib->Serialize(out); }));
  const auto sparse = io::block::CreateSparseFibBlock(0, 0, 65536);
  seeds.add("fib-block-sparse", 1, written([&](auto& out) { sparse->Serialize(out); }));
  const io::block::BlockRecPtr record = block_record();
  seeds.add("block-record", 2, written([&](auto& out) { record->Serialize(out); }));
  const std::string recordBytes = sample_text(500);
  io::block::buf_t buffer(recordBytes.size(), recordBytes.data());
  // This only adds an entry to the history; the buffer still holds the plain sample text. It has
  // to precede the write to be part of the seed.
  buffer.GetHistory().Push(io::block::kCompressionLz4);
  seeds.add("block-buffer", 3, written([&](auto& out) { buffer.Serialize(out); }));
  const io::block::content_ref_t content = content_of(sample_mixed(700));
  seeds.add("content-buffer", 4, written([&](auto& out) { content->Serialize(out); }));
}

// The first byte picks the record: area, block list, crypto policy.
void area_seeds(const seeds_t& seeds) {
  const auto fib = io::block::CreateFibBlock(65536, 1, packed_block());
  const auto dataArea = io::area::CDataArea::CreateShared(7, fib);
  // The end is 131072, one step of 65536 past the 65536 the block was created with. Changing one
  // calls for changing the other.
  dataArea->GetExtInfo().SetEndPosition(2 * 65536);
  seeds.add("data-area", 0, written([&](auto& out) { io::area::serialize_area(dataArea, out); }));
  // 3 * 65536 + 100 = 196708 is not a multiple of the 65536 block size, so this seed covers an
  // area with a partial block, while the next one uses an exact multiple, 4 * 4096.
  const auto sparseArea = io::area::CFillerArea::CreateSparseShared(8, 65536, 3 * 65536 + 100, 65536, {});
  seeds.add("sparse-area", 0, written([&](auto& out) { io::area::serialize_area(sparseArea, out); }));
  const auto unchanged = io::area::CFillerArea::CreateShared(9, 0, 4 * 4096, 4096, {});
  seeds.add("unchanged-area", 0, written([&](auto& out) { io::area::serialize_area(unchanged, out); }));
  io::area::area_t list;
  // The values fit the two records appended below: they sit at 12288 and 16384, so the list starts
  // at 12288 and spans 2 * 4096 = 8192.
  list.Reset(4, 3 * 4096, 2 * 4096);
  list.AppendBlock(block_record());
  const io::block::BlockRecPtr second = io::block::BlockRecPtr::Create();
  // Continues the first record, with number 4 after 3 and position 16384 after 12288. It repeats
  // the same 20 bytes of 0x5D, though its 100 data bytes differ.
  second->Set(pool::byte_vector_t(20, '\x5D'), 4, 4 * 4096, 100,
              std::make_shared<io::block::buf_t>(100, std::uint8_t{0x33}));
  list.AppendBlock(second);
  seeds.add("block-list", 1, written([&](auto& out) { list.Serialize(out); }));
  // The two policies differ only in the key set id, which is present here and null in the next, so
  // both forms of that field are written.
  const io::block::crypto_policy_t encrypt(true, id_of(0x42), true);
  seeds.add("policy-encrypt", 2, written([&](auto& out) { encrypt.Serialize(out); }));
  const io::block::crypto_policy_t decrypt(true, nullptr, true);
  seeds.add("policy-decrypt", 2, written([&](auto& out) { decrypt.Serialize(out); }));
}

const registration_t registration{{"data_block_fuzz", data_block_seeds}, {"area_fuzz", area_seeds}};

}  // namespace
}  // namespace fuzzseeds
