// Writes the seed corpus of every fuzz target from the program's own
// writers: valid blocks, streams, records and documents of each kind a
// target reads, a few bytes to a few KiB each, one input per file.
//
//   fuzz_seed_writer <folder>        writes <folder>/<target>/<seed>
//   fuzz_seed_writer --rsa-test-key  prints a new 1024-bit RSA key in the
//                                    form fuzz/support/fuzz_keys.h holds
//
// Keys, salts and times are fixed, so a second run writes the same bytes,
// except where a writer itself takes the clock (performance-log ticks) or
// randomness (RSA padding).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "compression/buf_compress_transformator.h"
#include "compression/lz4_compression_alg.h"
#include "compression/rle_compression_alg.h"
#include "compression/zlib_compression_alg.h"
#include "core/exc/exception_serializers.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/posix/acl_data.h"
#include "core/posix/posix_file_security.h"
#include "core/posix/posix_xattrs.h"
#include "core/util/base64.h"
#include "core/util/buf_writer.h"
#include "core/util/byte_text.h"
#include "core/util/crc.h"
#include "core/util/date_time.h"
#include "core/util/file_info.h"
#include "core/util/guid.h"
#include "core/util/log_name.h"
#include "core/util/xml_entities.h"
#include "core/util/zlib_util.h"
#include "core/xml/xml_document.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypto_factories.h"
#include "crypto/keyset_collection.h"
#include "crypto/openssl/rsa_context.h"
#include "crypto/repair_rec_blob.h"
#include "fs/blob/blob_file.h"
#include "fs/blob/blob_record.h"
#include "fs/extent_path.h"
#include "fs/flr/linux_acl.h"
#include "fuzz/support/fuzz_keys.h"
#include "fuzz/support/fuzz_support.h"
#include "io/area/area.h"
#include "io/area/area_list.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/block_rec.h"
#include "io/block/buf.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/crypto_policy.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/defined_blocks_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "io/digest/digests_list.h"
#include "io/digest/file_signature.h"
#include "io/message/blob.h"
#include "io/message/exception_message.h"
#include "io/message/generic_message.h"
#include "io/message/values.h"
#include "io/net/ip_endpoint.h"
#include "logging/perf_log.h"
#include "logging/perf_restore_stat.h"

namespace {

namespace stdfs = std::filesystem;
using io::block::content_ref_t;
using writer_t = std::function<void(io::binary_stream_tt&)>;

// The folder of one target's seeds.
class seeds_t {
 public:
  seeds_t(const stdfs::path& root, const std::string& target) : m_folder(root / target) {
    stdfs::create_directories(m_folder);
  }
  void add(const std::string& name, const std::string& bytes) const {
    std::ofstream out(m_folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw exc::runtime_exc_t("Cannot write seed [%1].", (m_folder / name).string());
  }
  // A seed whose first byte picks what the target reads.
  void add(const std::string& name, std::uint8_t choice, const std::string& bytes) const {
    add(name, std::string(1, static_cast<char>(choice)) + bytes);
  }
  stdfs::path path(const std::string& name) const { return m_folder / name; }

 private:
  stdfs::path m_folder;
};

template <class Array>
std::string str(const Array& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string written(const writer_t& write) {
  io::mem_stream_tt<> out;
  write(out);
  return str(*out.get_buffer());
}

// Text-like bytes that compress well, and a mix that compresses less.
std::string sample_text(std::size_t size) {
  static const std::string kWords = "backup block storage chain restore file machine volume key ";
  std::string text;
  while (text.size() < size) text += kWords;
  text.resize(size);
  return text;
}

std::string sample_mixed(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2545F491;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    // Runs of zeros between noisy stretches, as disk blocks have.
    bytes[i] = (i / 64) % 3 == 0 ? '\0' : static_cast<char>(state >> 16);
  }
  return bytes;
}

content_ref_t content_of(const std::string& bytes) {
  content_ref_t content = io::block::AllocContentBuf(bytes.size());
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

std::string bytes_of(const io::block::CContentBuf& content) {
  return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

std::string bytes_of(const io::block::buf_t& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

crypto::sec_array_ptr_t secure(const std::string& bytes) {
  return std::make_shared<crypto::sec_array_t>(bytes.begin(), bytes.end());
}

std::shared_ptr<crypto::CKeySetId> id_of(std::uint8_t fill) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(fill);
  return std::make_shared<crypto::CKeySetId>(raw);
}

std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

const std::vector<std::string> kPlainSamples = {"", "x", sample_text(100), sample_mixed(1500), sample_text(4000)};

// ---------------------------------------------------------------- codecs

void codec_seeds(const stdfs::path& root) {
  const alglib::compress::CLz4CompressionAlg lz4(1 << 20);
  const alglib::compress::CRleCompressionAlg rle;
  const alglib::compress::CZlibCompressionAlg zlibHigh(64 * 1024, true);
  const alglib::compress::CZlibCompressionAlg zlibLow(64 * 1024, false);
  const seeds_t lz4Seeds(root, "lz4_block_fuzz"), rleSeeds(root, "rle_block_fuzz"), zlibSeeds(root, "zlib_block_fuzz");
  for (std::size_t i = 0; i < kPlainSamples.size(); ++i) {
    const content_ref_t plain = content_of(kPlainSamples[i]);
    const std::string name = "block-" + std::to_string(kPlainSamples[i].size());
    lz4Seeds.add(name, bytes_of(*lz4.CompressContent(*plain)));
    rleSeeds.add(name, bytes_of(*rle.CompressContent(*plain)));
    zlibSeeds.add(name + "-high", bytes_of(*zlibHigh.CompressContent(*plain)));
    zlibSeeds.add(name + "-low", bytes_of(*zlibLow.CompressContent(*plain)));
  }

  // Compressor: claimed type, target type, target reuse, content.
  const seeds_t compressor(root, "compressor_fuzz");
  // Indexes into the target's table: none, RLE, zlib high, zlib low, LZ4.
  const std::pair<std::uint8_t, const alglib::compress::ICompressionAlg*> types[] = {
      {0, nullptr}, {1, &rle}, {2, &zlibHigh}, {3, &zlibLow}, {4, &lz4}};
  const std::string plain = sample_mixed(1200);
  for (const auto& [source, alg] : types) {
    const std::string content = alg ? bytes_of(*alg->CompressContent(*content_of(plain))) : plain;
    for (const auto& [target, unused] : types) {
      if (target == source) continue;
      const std::string header = {static_cast<char>(source), static_cast<char>(target),
                                  static_cast<char>((source + target) % 4)};
      compressor.add("convert-" + std::to_string(source) + "-to-" + std::to_string(target), header + content);
    }
  }

  // Transformator: history lengths, codes, bytes. Each buffer is made by
  // the transformator from plain bytes.
  const seeds_t transformator(root, "transformator_fuzz");
  alglib::compress::buf_compress_transformator_t transform(64 * 1024);
  // Indexes into the target's table: RLE, zlib high, zlib low, LZ4.
  const std::uint8_t kCodes[] = {io::block::kCompressionRle, io::block::kCompressionZlibHigh,
                                 io::block::kCompressionZlibLow, io::block::kCompressionLz4};
  const std::vector<std::vector<int>> histories = {{}, {3}, {1, 0}, {0, 3}, {3, 0, 2}, {2, 1}};
  const std::vector<std::vector<int>> required = {{0}, {}, {3}, {1, 3}, {2}, {3, 1, 0}};
  for (std::size_t i = 0; i < histories.size(); ++i) {
    io::block::buf_transforms_history_t history;
    for (const int code : histories[i]) history.Push(kCodes[code]);
    const std::string bytes = i % 2 ? sample_text(900) : sample_mixed(700);
    const auto plainBuffer = std::make_shared<io::block::buf_t>(bytes.size(), bytes.data());
    const auto made = transform.Transform(plainBuffer, history);
    std::string input(1, static_cast<char>(histories[i].size() | (required[i].size() << 2)));
    for (const int code : histories[i]) input += static_cast<char>(code);
    for (const int code : required[i]) input += static_cast<char>(code);
    transformator.add("history-" + std::to_string(i), input + bytes_of(*made));
  }
}

// ---------------------------------------------------------------- zlib helpers

void zlib_util_seeds(const stdfs::path& root) {
  const seeds_t seeds(root, "zlib_util_fuzz");
  const std::string plain = sample_text(1800) + sample_mixed(600);
  const auto header = [](std::uint8_t helper, std::uint32_t limit) {
    return std::string(1, static_cast<char>(helper)) + le32(limit);
  };
  auto packed = std::make_shared<CZlibUtil::bytes_t>();
  std::uint64_t length = 0;
  CZlibUtil::CompressToVector(plain.data(), plain.size(), packed, length);
  seeds.add("uncompress", header(0, 1 << 16) + std::string(packed->data(), length));
  seeds.add("uncompress-over-limit", header(0, 1000) + std::string(packed->data(), length));
  CZlibUtil::CompressToVectorFast(plain.data(), plain.size(), packed, length);
  seeds.add("uncompress-fast", header(0x80, 1 << 16) + std::string(packed->data(), length));
  CZlibUtil::DeflateToVector(plain.data(), plain.size(), packed, length);
  seeds.add("inflate", header(1, 1 << 16) + std::string(packed->data(), length));
  CZlibUtil::bytes_t block;
  CZlibUtil::DeflateBlock(CZlibUtil::bytes_t(plain.begin(), plain.end()), &block);
  seeds.add("inflate-block", header(2, static_cast<std::uint32_t>(plain.size())) + str(block));
  seeds.add("inflate-block-short", header(2, 100) + str(block));
  // gzip: its fixed 10-byte header, the raw deflate block, CRC-32 and length.
  const std::string gzip = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + str(block) +
                           le32(util::crc32_update(0, plain.data(), plain.size())) +
                           le32(static_cast<std::uint32_t>(plain.size()));
  seeds.add("device-gzip", header(3, 1 << 20) + gzip);
  seeds.add("device-gzip-short-device", header(3, 1000) + gzip);
  seeds.add("compress-text", header(4, 0) + sample_text(700));
  seeds.add("compress-mixed", header(4, 0) + sample_mixed(900));
}

// ---------------------------------------------------------------- blocks and areas

io::block::data_block_ref_t make_block(const std::string& plain, std::uint8_t compression, bool digest,
                                       const std::shared_ptr<crypto::CKeySetId>& keySet) {
  content_ref_t content = content_of(plain);
  if (compression == io::block::kCompressionLz4)
    content = alglib::compress::CLz4CompressionAlg(1 << 20).CompressContent(*content);
  pool::byte_vector_t digestBytes(16);
  for (std::size_t i = 0; i < digestBytes.size(); ++i) digestBytes[i] = static_cast<char>(0xA0 + i);
  return io::block::CDataBlock::Create(plain.size(), compression, content,
                                       digest ? io::block::digest_ref_t(digestBytes) : io::block::digest_ref_t(),
                                       keySet);
}

void block_seeds(const stdfs::path& root) {
  const seeds_t seeds(root, "data_block_fuzz");
  const auto plainBlock = make_block(sample_text(300), io::block::kCompressionNone, false, nullptr);
  const auto packedBlock = make_block(sample_mixed(2000), io::block::kCompressionLz4, true, id_of(0x42));
  seeds.add("data-block-plain", 0, written([&](auto& out) { plainBlock->Serialize(out); }));
  seeds.add("data-block-lz4-digest-keyset", 0, written([&](auto& out) { packedBlock->Serialize(out); }));
  const auto fib = io::block::CreateFibBlock(65536, 1, packedBlock);
  seeds.add("fib-block", 1, written([&](auto& out) { fib->Serialize(out); }));
  const auto sparse = io::block::CreateSparseFibBlock(0, 0, 65536);
  seeds.add("fib-block-sparse", 1, written([&](auto& out) { sparse->Serialize(out); }));
  const std::string recordBytes = sample_text(500);
  pool::byte_vector_t digest(20, '\x5D');
  const io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
  record->Set(digest, 3, 3 * 4096, recordBytes.size(),
              std::make_shared<io::block::buf_t>(recordBytes.size(), recordBytes.data()));
  seeds.add("block-record", 2, written([&](auto& out) { record->Serialize(out); }));
  io::block::buf_t buffer(recordBytes.size(), recordBytes.data());
  buffer.GetHistory().Push(io::block::kCompressionLz4);
  seeds.add("block-buffer", 3, written([&](auto& out) { buffer.Serialize(out); }));
  const content_ref_t content = content_of(sample_mixed(700));
  seeds.add("content-buffer", 4, written([&](auto& out) { content->Serialize(out); }));

  const seeds_t areas(root, "area_fuzz");
  const auto dataArea = io::area::CDataArea::CreateShared(7, fib);
  dataArea->GetExtInfo().SetEndPosition(2 * 65536);
  areas.add("data-area", 0, written([&](auto& out) { io::area::serialize_area(dataArea, out); }));
  const auto sparseArea = io::area::CFillerArea::CreateSparseShared(8, 65536, 3 * 65536 + 100, 65536, {});
  areas.add("sparse-area", 0, written([&](auto& out) { io::area::serialize_area(sparseArea, out); }));
  const auto unchanged = io::area::CFillerArea::CreateShared(9, 0, 4 * 4096, 4096, {});
  areas.add("unchanged-area", 0, written([&](auto& out) { io::area::serialize_area(unchanged, out); }));
  io::area::area_t list;
  list.Reset(4, 3 * 4096, 2 * 4096);
  list.AppendBlock(record);
  const io::block::BlockRecPtr second = io::block::BlockRecPtr::Create();
  second->Set(digest, 4, 4 * 4096, 100, std::make_shared<io::block::buf_t>(100, std::uint8_t{0x33}));
  list.AppendBlock(second);
  areas.add("block-list", 1, written([&](auto& out) { list.Serialize(out); }));
  const io::block::crypto_policy_t encrypt(true, id_of(0x42), true);
  areas.add("policy-encrypt", 2, written([&](auto& out) { encrypt.Serialize(out); }));
  const io::block::crypto_policy_t decrypt(true, nullptr, true);
  areas.add("policy-decrypt", 2, written([&](auto& out) { decrypt.Serialize(out); }));
}

// ---------------------------------------------------------------- masks, digests, signatures

void mask_seeds(const stdfs::path& root) {
  const seeds_t masks(root, "bit_mask_fuzz");
  auto mask = std::make_shared<cnt::CBlocksBitMask>(100 * 4096 + 17, 4096, false);
  mask->SetRange(3, 20, true);
  mask->SetBit(64, true);
  mask->SetBit(100, true);
  masks.add("bit-mask", 0, written([&](auto& out) { mask->Serialize(out); }));
  const cnt::CBlocksBitMask full(64 * 65536, 65536, true);
  masks.add("bit-mask-full", 0, written([&](auto& out) { full.Serialize(out); }));
  const backup::CDefinedBlocksMask defined(mask);
  masks.add("defined-blocks", 1, written([&](auto& out) { defined.WriteCompressed(out); }));

  const seeds_t digests(root, "digests_fuzz");
  digest::digests_array_t array(16, 5);
  for (std::uint64_t i = 0; i < 5; ++i) {
    const std::string value(16, static_cast<char>(0x10 + i));
    array.SetElement(i, value.data(), value.size());
  }
  digests.add("digests-array", 0, written([&](auto& out) { array.Serialize(out); }));
  digest::CSerializableDigestsList list;
  for (std::uint64_t i = 0; i < 3; ++i) list.SetElement(i * 2, digest::digest_bytes_t(20, static_cast<char>(0x60 + i)));
  digests.add("digests-list", 1, written([&](auto& out) { list.Serialize(out); }));

  const seeds_t signatures(root, "signature_fuzz");
  auto signatureDigests = std::make_shared<digest::digests_array_t>(16, 4);
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::string value(16, static_cast<char>(0x21 * (i + 1)));
    signatureDigests->SetElement(i, value.data(), value.size());
  }
  const digest::file_signature_t signature(3 * 65536 + 500, 65536, signatureDigests);
  signatures.add("plain", 0, str(*digest::SerializeSignature(signature)));
  signatures.add("blob", 1, str(*digest::SerializeSignatureToBlob(signature, false)));
  signatures.add("blob-compressed", 1, str(*digest::SerializeSignatureToBlob(signature, true)));
}

// ---------------------------------------------------------------- property bags, messages

void props_seeds(const stdfs::path& root) {
  const seeds_t seeds(root, "props_bag_fuzz");
  cnt::CPropsDictionary bag;
  bag.SetBool("enabled", true);
  bag.SetInt("count", -42);
  bag.SetUInt64("size", 0x123456789ULL);
  bag.SetMbs("name", "disk-0.vmdk");
  bag.SetWcs("title", L"T\u00e4gliche Sicherung");
  bag.SetBin("blob", std::make_shared<cnt::CPropsDictionary::bin_t>(20, '\x7E'));
  seeds.add("all-types", str(*bag.SerializeToBlob()));
  cnt::CPropsDictionary masks;
  auto mask = std::make_shared<cnt::CBlocksBitMask>(40 * 4096, 4096, false);
  mask->SetRange(1, 9, true);
  backup::CDefinedBlocksMask(mask).StoreInProps(masks);
  seeds.add("defined-blocks-mask", str(*masks.SerializeToBlob()));
  seeds.add("empty", str(*cnt::CPropsDictionary().SerializeToBlob()));
}

void message_seeds(const stdfs::path& root) {
  using namespace io::message;
  const seeds_t generic(root, "generic_message_fuzz");
  const auto message = CGenericMessage::Create();
  message->Set(1, fixed_value_tt<std::int32_t, kTypeInt32>::Create(-7));
  message->Set(2, fixed_value_tt<std::uint64_t, kTypeUInt64>::Create(1ULL << 40));
  message->Set(3, String::Create("restore"));
  message->Set(4, WString::Create(L"Wiederherstellung"));
  message->Set(5, Guid::Create(util::guid_t("0f8fad5b-d9cb-469f-a165-70867728950e")));
  message->Set(6, fixed_value_tt<bool, kTypeBoolean>::Create(true));
  message->Set(7, Blob::Create("attached bytes", 14));
  message->Set(8, fixed_value_tt<double, kTypeFloat64>::Create(2.5));
  generic.add("generic", 0, written([&](auto& out) { message->Serialize(out); }));
  const auto exception = CExceptionMessage::CreateFromText("Storage is damaged.", 1);
  // The target's header byte: class 1, sequence 1.
  generic.add("exception", 3, written([&](auto& out) { exception->Serialize(out); }));

  const seeds_t values(root, "message_values_fuzz");
  const std::vector<std::shared_ptr<IMessageData>> samples = {
      Blob::Create("blob bytes", 10),
      fixed_value_tt<std::int8_t, kTypeInt8>::Create(-3),
      fixed_value_tt<std::uint16_t, kTypeUInt16>::Create(0xBEEF),
      fixed_value_tt<std::int64_t, kTypeInt64>::Create(-1234567890123LL),
      fixed_value_tt<float, kTypeFloat32>::Create(1.5F),
      String::Create("value text"),
      WString::Create(L"\u20ac wide"),
      Guid::Create(util::guid_t("0f8fad5b-d9cb-469f-a165-70867728950e")),
  };
  for (const auto& value : samples) {
    auto blob = std::make_shared<Blob>(value->GetSize(), true);
    CSerializationStream stream(blob);
    value->Serialize(stream);
    const std::string type = std::to_string(value->GetType());
    values.add("buffer-" + type, value->GetType(),
               std::string(reinterpret_cast<const char*>(blob->GetData()), value->GetSize()));
    auto device = std::make_shared<io::mem_dev_tt<>>();
    value->Write(*device);
    values.add("device-" + type, value->GetType() | 0x10, str(*device->get_buffer()));
  }
}

// ---------------------------------------------------------------- crypto records

void crypto_seeds(const stdfs::path& root) {
  const crypto::keyset_ptr_t storage = fuzzsupport::aes_keyset(0x10);
  const crypto::keyset_ptr_t rsa = fuzzsupport::rsa_keyset();
  const auto storageCipher = crypto::openssl::CreateCipherContext(storage, 1);

  // A key set locked by the storage key set, and a password record.
  const crypto::keyset_ptr_t session = fuzzsupport::aes_keyset(0x50, crypto::enSessionRole);
  io::mem_stream_tt<crypto::sec_array_t> keyRecord;
  session->GetKeys()[0]->Serialize(keyRecord);
  const auto sealed = storageCipher->EncryptBuffer(keyRecord.get_buffer());
  crypto::keyset_ptr_t locked = session->CloneWithoutSecrets();
  locked->AddRepairRecord(storage->GetId(), crypto::CRepairRecBlob(sealed, nullptr, nullptr).ToBlob());
  const auto check = std::make_shared<crypto::byte_array_t>(16, '\x0C');
  const crypto::sec_array_ptr_t salt = secure(std::string(64, '\x5A'));
  locked->AddRepairRecord(crypto::CKeySetId::MakeSharedNull(), crypto::CRepairRecBlob(sealed, check, salt).ToBlob());

  const seeds_t records(root, "crypto_records_fuzz");
  records.add("key", 0, written([&](auto& out) { storage->GetKeys()[0]->Serialize(out); }));
  records.add("keyset-id", 1, written([&](auto& out) { storage->GetId()->Serialize(out); }));
  records.add("repair-record", 2, written([&](auto& out) { locked->GetRepairRecords()[0]->Serialize(out); }));
  records.add("keyset", 3, written([&](auto& out) { locked->Serialize(out); }));
  records.add("keyset-rsa", 3, written([&](auto& out) { rsa->Serialize(out); }));
  crypto::CKeySetCollection collection;
  collection.PushBack(locked);
  collection.PushBack(storage->CloneWithoutSecrets());
  records.add("keyset-collection", 4, written([&](auto& out) { collection.Serialize(out); }));
  crypto::CRestoreKeySetCollection restore;
  restore.AddKeySet(locked);
  restore.AddAuxKeySet(storage->CloneWithoutSecrets());
  records.add("restore-collection-split", 5, written([&](auto& out) { restore.Serialize(out, 1); }));
  records.add("restore-collection", 6, written([&](auto& out) { restore.Serialize(out, 0); }));
  records.add("aes-key-iv", 7, str(storage->GetKeys()[0]->GetBlob()));
  records.add("repair-blob", 8, str(*crypto::CRepairRecBlob(sealed, check, salt).ToBlob()));
  crypto::openssl::CRsaPublicKeyContext rsaPublic;
  rsaPublic.InitFromKeySet(rsa);
  records.add("public-keyset", 9, str(*rsaPublic.SerializePublicKeySet()));
  // 130: case 9 with bit 7, the DER form.
  records.add("public-key-der", 130, str(*rsaPublic.GetPublicKeyBuffer(crypto::enRsaDer)));
  cnt::CBufWriter blocks;
  blocks.WriteInt32(-5);
  blocks.WriteUInt64(3);
  for (const std::uint64_t block : {7ULL, 9ULL, 1ULL << 33}) blocks.WriteUInt64(block);
  records.add("blocks-vector", 10, str(*blocks.GetDataCopy()));

  const seeds_t repair(root, "repair_rec_blob_fuzz");
  // Both repair-record classes read the one layout.
  repair.add("key-only", str(*crypto::CRepairRecBlob(sealed, nullptr, nullptr).ToBlob()));
  repair.add("password-record", str(*crypto::CRepairRecBlob(sealed, check, salt).ToBlob()));

  // Block decryption: padding and piece size, then ciphertext under key 0x10.
  const seeds_t aes(root, "aes_decrypt_fuzz");
  const auto unpadded = crypto::openssl::CreateCipherContext(storage, 0);
  for (const std::string& plain : {std::string(), sample_text(100), sample_mixed(2048)}) {
    const std::string size = std::to_string(plain.size());
    aes.add("padded-" + size, 1 | (15 << 1), str(*storageCipher->EncryptBuffer(secure(plain))));
    if (plain.size() % 16 == 0)
      aes.add("unpadded-" + size, 0 | (63 << 1), str(*unpadded->EncryptBuffer(secure(plain))));
  }

  // The crypter: input key set, target key set, padding, content. Indexes
  // into the target's key sets: 0 plain, 1 key 0x10, 2 key 0x40.
  const seeds_t crypter(root, "block_crypter_fuzz");
  const auto metaCipher = crypto::openssl::CreateCipherContext(fuzzsupport::aes_keyset(0x40, crypto::enMetaRole), 1);
  const std::string block = sample_mixed(1024);
  const std::string underStorage = str(*storageCipher->EncryptBuffer(secure(block)));
  crypter.add("decrypt", std::string{1, 0, 1} + underStorage);
  crypter.add("re-encrypt", std::string{1, 2, 1} + underStorage);
  crypter.add("encrypt", std::string{0, 1, 1} + block);
  crypter.add("decrypt-meta", std::string{2, 0, 1} + str(*metaCipher->EncryptBuffer(secure(block))));
  crypter.add("decrypt-unpadded", std::string{1, 0, 0} + str(*unpadded->EncryptBuffer(secure(block))));
  crypter.add("unknown-keyset", std::string{6, 0, 1} + underStorage);

  // Recovery: mode, then the plain key record (modes 0 and 3), the sealed
  // key (1 and 4) or the whole blob (2 and 5).
  const seeds_t recovery(root, "keyset_recovery_fuzz");
  const std::string record = str(*keyRecord.get_buffer());
  recovery.add("aes-master-key-record", 0, record);
  recovery.add(
      "aes-master-sealed-key", 1,
      str(*crypto::openssl::CreateCipherContext(fuzzsupport::aes_keyset(0x20), 1)->EncryptBuffer(secure(record))));
  recovery.add("aes-master-blob", 2, str(*crypto::CRepairRecBlob(sealed, nullptr, nullptr).ToBlob()));
  recovery.add("rsa-master-key-record", 3, record);
  io::mem_stream_tt<crypto::sec_array_t> pemRecord;
  crypto::CKey(crypto::enPrivateKey, rsa->FindKeyByType(crypto::enPrivateKey)->GetBlob()).Serialize(pemRecord);
  recovery.add("aes-master-rsa-keyset", 0x80, str(*pemRecord.get_buffer()));
  std::string rsaSealed(static_cast<std::size_t>(rsaPublic.GetEncryptedSize(0)), '\0');
  rsaSealed.resize(rsaPublic.PublicEncrypt(record.data(), static_cast<int>(record.size()), rsaSealed.data()));
  recovery.add("rsa-master-sealed-key", 4, rsaSealed);
  recovery.add("rsa-master-blob", 5, str(*crypto::CRepairRecBlob(secure(rsaSealed), nullptr, nullptr).ToBlob()));

  // Key import: form, then the key text.
  const seeds_t pem(root, "rsa_pem_fuzz");
  const std::string privatePem = fuzzsupport::kRsaTestKeyPem;
  pem.add("private", 0, privatePem);
  pem.add("private-with-id", 1, privatePem);
  pem.add("private-and-public", 0, privatePem + str(*rsaPublic.GetPublicKeyBuffer(crypto::enRsaPem)));
  pem.add("public", 2, str(*rsaPublic.GetPublicKeyBuffer(crypto::enRsaPem)));
  pem.add("public-in-keyset", 3, str(*rsaPublic.GetPublicKeyBuffer(crypto::enRsaPem)));
  crypto::openssl::CRsaPrivateKeyContext der;
  der.ImportPrivateKeyPem(crypto::sec_array_t(privatePem.begin(), privatePem.end()), L"", 0, FILETIME{});
  pem.add("private-der", 0, str(*der.GetPrivateKeyBuffer(crypto::enRsaDer)));
}

// ---------------------------------------------------------------- core records

void core_seeds(const stdfs::path& root) {
  const linuxacl::SAclData acl(linuxacl::MakeAclText("1::111|2:1000:110|4::101|16::111|32::100"),
                               linuxacl::MakeAclText("1::111|4::101|32::000"));
  const seeds_t acls(root, "acl_data_fuzz");
  acls.add("access-and-default", written([&](auto& out) { acl.Serialize(out); }));
  acls.add("access-only", written([&](auto& out) {
             linuxacl::SAclData(linuxacl::MakeAclText("1::110|4::100|32::000"), linuxacl::MakeAbsentAclText())
                 .Serialize(out);
           }));

  PosixXattrs xattrs;
  xattrs.Add({"user.comment", "nightly"});
  xattrs.Add({PosixXattrs::kSelinuxLabel, std::string("system_u:object_r:user_home_t:s0\0", 33)});
  const seeds_t xattrSeeds(root, "posix_xattrs_fuzz");
  xattrSeeds.add("two-attributes", written([&](auto& out) { xattrs.Serialize(out); }));
  xattrSeeds.add("empty", written([&](auto& out) { PosixXattrs().Serialize(out); }));

  util::file_info_t info;
  info.type.set(util::file_type_t::file);
  info.links.set(1);
  info.name.set("report.txt");
  info.size.set(12345);
  info.meta.creation_time = util::CDateTime(1700000000);
  info.meta.modification_time = util::CDateTime(1700000100);
  info.meta.access_time = util::CDateTime(1700000200);
  info.meta.owner.set(1000);
  info.meta.group.set(100);
  info.meta.mode.set(644);
  info.meta.acl = acl;
  info.meta.xattrs.set(xattrs);
  posix::posix_file_security(1000, 100, 0100644).Serialize(info.meta.security);
  const seeds_t infos(root, "file_info_fuzz");
  infos.add("file", written([&](auto& out) { info.Serialize(out); }));
  infos.add("new-record", written([&](auto& out) { util::file_info_t().Serialize(out); }));

  const seeds_t security(root, "file_security_fuzz");
  util::byte_vector_t bytes;
  posix::posix_file_security(1000, 100, 0100644).Serialize(bytes);
  security.add("file", str(bytes));
  posix::posix_file_security(0, 0, 040755).Serialize(bytes);
  security.add("directory", str(bytes));

  const auto registry = exc::make_exception_serializers();
  const seeds_t exceptions(root, "exception_blob_fuzz");
  exc::runtime_exc_t error("The storage file is damaged.");
  error.add_msg("Failed to read block %1.", "7");
  error.add_trace_msg("Restore stopped.");
  error.get_attrs().set_property("path", "/backups/chain.ksf");
  error.add_tag(3, "damaged");
  exceptions.add("runtime", str(*exc::serialize_exception(*registry, error)));
  exceptions.add("standard", str(*exc::serialize_exception(*registry, std::runtime_error("out of memory"))));

  // Values in the order the script byte 0 reads them.
  const seeds_t stream(root, "binary_stream_fuzz");
  const std::uint8_t script = 0;
  stream.add("script-0", script, written([&](io::binary_stream_tt& out) {
               for (int step = 0; step < 16; ++step) {
                 switch ((script + step * 5) % 10) {
                   case 0:
                     out.WriteValue<std::uint8_t>(0xAB);
                     break;
                   case 5:
                     out.WriteString(std::string("counted text"));
                     break;
                 }
               }
             }));
  stream.add("script-1", 1, written([&](io::binary_stream_tt& out) {
               // Kinds 1, 6: u16, blob, repeated.
               for (int i = 0; i < 8; ++i) {
                 out.WriteValue<std::uint16_t>(0x1234);
                 out.WriteBlob(std::string("blob bytes"));
               }
             }));
  stream.add("script-2", 2, written([&](io::binary_stream_tt& out) {
               // Kinds 2, 7: u32, wide text.
               for (int i = 0; i < 8; ++i) {
                 out.WriteValue<std::uint32_t>(0xDEADBEEF);
                 out.WriteString(std::wstring(L"wide \u00e9t\u00e9"));
               }
             }));
  stream.add("script-3", 3, written([&](io::binary_stream_tt& out) {
               // Kinds 3, 8: i64, time.
               for (int i = 0; i < 8; ++i) {
                 out.WriteValue<std::int64_t>(-5);
                 out.WriteValue<std::int64_t>(1700000000);
               }
             }));
  stream.add("script-4", 4, written([&](io::binary_stream_tt& out) {
               // Kinds 4, 9: bool, double.
               for (int i = 0; i < 8; ++i) {
                 out.WriteValue<bool>(true);
                 out.WriteValue<double>(0.25);
               }
             }));

  // Script s reads kinds s, s + 3, s + 6 (mod 9) over and over.
  const seeds_t reader(root, "buf_reader_fuzz");
  cnt::CBufWriter script0, script1, script2;
  for (int i = 0; i < 8; ++i) {
    script0.WriteInt32(-i);
    script0.WriteBool(true);
    script0.WriteBinary(6, "binary");
    script1.WriteInt32(i);
    script1.WriteString("buffer text");
    script1.WriteBinary(5, "short");
    script2.WriteInt64(1LL << 40);
    script2.WriteBinary(9, "block of ");
    script2.WriteRaw("st", 2);
  }
  reader.add("script-0", 0, str(*script0.GetDataCopy()));
  reader.add("script-1", 1, str(*script1.GetDataCopy()));
  reader.add("script-2", 2, str(*script2.GetDataCopy()));
}

// ---------------------------------------------------------------- files of the storage layers

void fs_seeds(const stdfs::path& root) {
  const seeds_t blobs(root, "blob_file_fuzz");
  std::string records;
  const auto add_record = [&](fslib::blobfs::blob_record_kind_t kind, const std::string& name,
                              const std::string& payload) {
    std::string header(fslib::blobfs::blob_record_layout_t::kHeaderSize + name.size(), '\0');
    fslib::blobfs::WriteBlobRecordHeader(header.data(), kind, name, payload.size());
    records += header + payload;
  };
  add_record(fslib::blobfs::blob_record_kind_t::create_dir, "", std::string(1, '\1'));
  add_record(fslib::blobfs::blob_record_kind_t::create_dir, "/vm", std::string(1, '\1'));
  add_record(fslib::blobfs::blob_record_kind_t::create_file, "/vm/disk.vmdk", std::string(1, '\0'));
  std::string data = std::string(8, '\0') + le32(300) + sample_mixed(300);
  add_record(fslib::blobfs::blob_record_kind_t::data, "", data);
  util::file_info_t info;
  info.name.set("disk.vmdk");
  const std::string meta = written([&](auto& out) { info.Serialize(out); });
  add_record(fslib::blobfs::blob_record_kind_t::metadata, "", le32(static_cast<std::uint32_t>(meta.size())) + meta);
  blobs.add("records", records);
  fslib::blobfs::WriteBlobFile(cnt::array_t<char>(records.begin(), records.end()), blobs.path("blob-file").string());

  const seeds_t paths(root, "extent_path_fuzz");
  const util::guid_t extent("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  const util::guid_t archive("0f8fad5b-d9cb-469f-a165-70867728950e");
  paths.add("extent", fslib::fs_path_t(fslib::extent_location_t(extent, util::guid_t()), "/chain/full.ksf").ToString());
  paths.add("extent-archive", fslib::fs_path_t(fslib::extent_location_t(extent, archive), "/a/b.ksi").ToString());
  paths.add("plain", fslib::fs_path_t(fslib::extent_location_t(), "/backups/job/full.ksf").ToString());

  const seeds_t flr(root, "flr_texts_fuzz");
  flr.add("acl", linuxacl::AclToText(linuxacl::AclFromText("1::111|2:1000:110|4::101|16::111|32::100")));
  flr.add("mounted-path", "mnt/disk1/home/user/report.txt");
  flr.add("mask-and-name", std::string("*.txt; report?.doc") + '\0' + "report1.doc");
  flr.add("plain-mask", std::string("notes") + '\0' + "notes");
}

// ---------------------------------------------------------------- texts

void text_seeds(const stdfs::path& root) {
  const seeds_t base64(root, "base64_fuzz");
  const std::string data = sample_mixed(200);
  const std::string encoded = util::base64_encode(data.data(), data.size());
  base64.add("encoded", encoded);
  std::string wrapped;
  for (std::size_t at = 0; at < encoded.size(); at += 64) wrapped += encoded.substr(at, 64) + "\r\n";
  base64.add("wrapped", wrapped);
  base64.add("padded", util::base64_encode("ab", 2));

  const seeds_t config(root, "config_file_fuzz");
  config.add(
      "settings", 7,
      "# agent settings\nLogLevel = 5\nLogPath=/var/log/agent\n  Enabled = yes \nMaxSize = 18446744073709551615\n"
      "Offset = -12\n\nName = Backup \u00e4\n");
  config.add("crlf", 64, "Key = value\r\nOther = 1\r\n");

  const seeds_t texts(root, "text_parsers_fuzz");
  const util::guid_t guid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  texts.add("guid", util::guid_to_astr(guid));
  texts.add("hex", util::bytes_to_hex(data.data(), 24));
  texts.add("log-name", util::pack_log_name("Job \"nightly\": disk/1"));
  texts.add("xml-escaped", util::str_xml_escape("<a href=\"x\">'&'</a>"));

  const seeds_t small(root, "small_parsers_fuzz");
  small.add("endpoints", 0,
            io::net::ListToString(
                {io::net::SIpEndpoint::Parse("192.168.1.10:2500"), io::net::SIpEndpoint("backup.example.net", 6160)}));
  small.add("wide-endpoint", 1, "backup.example.net:443");
  std::string perfFields =
      std::string(1, '\x05') + "name" + '\0' + le32(17) + std::string(8, '\x01') + std::string(8, '\x02');
  // 5: the field reader, starting with a byte.
  small.add("perf-fields", 5, perfFields);

  const seeds_t wide(root, "wide_text_fuzz");
  wide.add("ascii", "report-2024.txt");
  wide.add("utf8",
           "Gr\xc3\xb6\xc3\x9f"
           "e \xe2\x82\xac");
  wide.add("four-byte", "emoji \xf0\x9f\x98\x80 end");
  wide.add("latin1", "caf\xe9");

  const seeds_t times(root, "date_time_text_fuzz");
  const util::CDateTime time(1700000000);
  times.add("default", 0, time.ToString());
  times.add("dotted", 1, time.ToString("%d.%m.%Y %H:%M:%S"));
  times.add("iso", 2, time.ToString("%Y-%m-%dT%H:%M:%S"));
  times.add("compact", 3, time.ToString("%Y%m%dT%H%M%S"));
  times.add("weekday", 6, time.ToString("%a %b %d %H:%M:%S %Y"));
  times.add("own-format", 7, std::string("%Y/%j") + '\0' + time.ToString("%Y/%j"));

  const seeds_t xmlDocument(root, "xml_document_fuzz");
  const seeds_t xmlShape(root, "xml_shape_fuzz");
  xml::document_t document("1.0", "UTF-8", "");
  xml::node_t top = xml::node_t(document).add_child("Restore");
  top.set_attr("id", util::guid_t("0f8fad5b-d9cb-469f-a165-70867728950e"));
  top.set_attr("size", std::uint64_t{1} << 33);
  top.set_attr("enabled", true);
  xml::node_t files = top.add_child("Files");
  for (int i = 0; i < 3; ++i) {
    xml::node_t file = files.add_child_with_text("File", "path <" + std::to_string(i) + "> & more");
    file.set_attr("index", std::int32_t{i});
  }
  xmlDocument.add("restore", document.to_string());
  xmlShape.add("restore", document.to_string());
  xml::document_t deep;
  xml::node_t node(deep);
  for (int i = 0; i < 20; ++i) node = node.add_child("level");
  node.add_text("bottom");
  xmlDocument.add("deep", deep.to_string());
  xmlShape.add("deep", deep.to_string());
}

// ---------------------------------------------------------------- performance log

void perf_seeds(const stdfs::path& root) {
  const seeds_t seeds(root, "perf_log_fuzz");
  const stdfs::path folder = stdfs::temp_directory_path() / "fuzz-seed-writer-perf";
  stdfs::remove_all(folder);
  std::string path;
  {
    perf::CPerfLogWriter writer((folder / "perf.bin").string(), 64 * 1024);
    path = writer.GetPath();
    const auto record = [&](std::int32_t id, const std::vector<perf::CPerfEventArg>& args) {
      std::vector<const perf::CPerfEventArgBase*> pointers;
      for (const auto& arg : args) pointers.push_back(&arg);
      const std::vector<std::uint8_t> payload = perf::BuildPayload(pointers);
      writer.WriteRecord(id, payload.size(), payload.data());
    };
    FILETIME start{};
    start.dwLowDateTime = 0x12345678;
    start.dwHighDateTime = 0x01D9F000;
    record(perf::stat::kEvtCommandEnter, {perf::CPerfEventArg("restoreDiskContent"), perf::CPerfEventArg(start)});
    record(perf::stat::kEvtCommandArgs, {perf::CPerfEventArg("-disk"), perf::CPerfEventArg("0")});
    record(perf::stat::kEvtReaderThreadEnter, {});
    record(perf::stat::kEvtCreateOrOpenExit,
           {perf::CPerfEventArg(std::int32_t{1}), perf::CPerfEventArg("/b/full.ksf")});
    for (int i = 0; i < 4; ++i) {
      record(perf::stat::kEvtSeekEnter,
             {perf::CPerfEventArg(std::int32_t{1}), perf::CPerfEventArg(std::uint64_t{4096})});
      record(perf::stat::kEvtSeekExit, {perf::CPerfEventArg(std::int32_t{1})});
      record(perf::stat::kEvtReadEnter,
             {perf::CPerfEventArg(std::int32_t{1}), perf::CPerfEventArg(std::int32_t{65536})});
      record(perf::stat::kEvtReadExit, {perf::CPerfEventArg(std::int32_t{1})});
    }
    FILETIME end = start;
    end.dwLowDateTime += 50000000;
    record(perf::stat::kEvtCommandExit, {perf::CPerfEventArg("restoreDiskContent"), perf::CPerfEventArg(end)});
  }
  std::ifstream in(path, std::ios::binary);
  seeds.add("restore-command", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  stdfs::remove_all(folder);
}

void print_rsa_test_key() {
  crypto::openssl::CRsaPrivateKeyContext context(1024, crypto::enRsaPkcs1);
  context.GenerateKeys(L"fuzz", crypto::enEnterpriseRole);
  std::cout << str(*context.GetPrivateKeyBuffer(crypto::enRsaPem));
}

}  // namespace

int main(int argc, char** argv) {
  fuzzsupport::use_singletons();
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder> | --rsa-test-key\n", argv[0]);
    return 2;
  }
  try {
    if (std::string(argv[1]) == "--rsa-test-key") {
      print_rsa_test_key();
      return 0;
    }
    const stdfs::path root = argv[1];
    codec_seeds(root);
    zlib_util_seeds(root);
    block_seeds(root);
    mask_seeds(root);
    props_seeds(root);
    message_seeds(root);
    crypto_seeds(root);
    core_seeds(root);
    fs_seeds(root);
    text_seeds(root);
    perf_seeds(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
