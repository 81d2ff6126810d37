// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/block/data_block.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace data_block_test {

using io::block::CDataBlock;
using io::block::content_ref_t;
using io::block::crypto_policy_t;
using io::block::data_block_ref_t;
using io::block::digest_ref_t;
using testing::HasSubstr;

using testsupport::what_of;

// A fixed path whose text has to reappear in the error raised when a synthetic source is asked for
// content.
struct path_t : io::block::IBlockSourcePath {
  std::string ToString() const override { return "/stg/one.ksf"; }
};

// A source that hands out prepared content.
struct source_t : io::block::IDataBlockSource {
  source_t(std::string bytes, std::uint8_t code) : bytes(std::move(bytes)), code(code) {}
  // Builds new content from the bytes on every call and counts the calls, so a test can tell a
  // real load from the reuse of content the block already holds.
  content_ref_t LoadContent() override {
    ++loads;
    return test::make_content(bytes);
  }
  std::uint8_t GetCompression() override { return code; }
  // Known without a load, so asking for the size does not raise the load count.
  std::uint64_t GetCompressedDataSize() override { return bytes.size(); }
  bool IsSynthetic() override { return false; }
  // There is no extent to give, in keeping with IsSynthetic returning false.
  std::shared_ptr<io::block::SDataBlockSource> GetExtent() override { return nullptr; }
  std::string bytes;
  std::uint8_t code;
  int loads = 0;
};

// Takes the block by non-const reference because serialising can change it: a block that is not
// loaded yet fetches its content first.
std::string serialised(CDataBlock& block) {
  io::mem_stream_tt<> out;
  block.Serialize(out);
  return test::stream_bytes(out);
}

// A block with code 0xFF, which stands for uncompressed content in these tests, and with neither
// digest nor key set. The size is a separate number that need not match the bytes: the default of
// 100 goes with three bytes of content below.
data_block_ref_t plain_block(const std::string& bytes, std::uint64_t size = 100) {
  return CDataBlock::Create(size, 0xFF, test::make_content(bytes), digest_ref_t(), nullptr);
}

TEST(DataBlock, PlainBlockSerialisesFieldByField) {
  data_block_ref_t block = plain_block("abc");
  // The fields are 32 bits wide with the low byte first: size 100, the code, a zero flag for the
  // missing digest, a zero flag for the missing key set, and the content length 3. Code 0xFF fills
  // its whole field with 0xFF, whereas code 7 is written as 7, 0, 0, 0. Five fields and three
  // bytes make 23.
  const std::string expected =
      test::bytes({0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0, 'a', 'b', 'c'});
  EXPECT_EQ(serialised(*block), expected);
  EXPECT_EQ(block->GetSerializedSize(), 23u);

  data_block_ref_t read = CDataBlock::Deserialize(*test::stream_over(expected));
  EXPECT_TRUE(read->IsLoaded());
  EXPECT_EQ(read->GetDataSize(), 100u);
  EXPECT_EQ(read->GetCompression(), 0xFF);
  EXPECT_FALSE(read->HasDigest());
  EXPECT_EQ(read->GetKeySetIdPtr(), nullptr);
  EXPECT_EQ(test::content_text(*read->GetContentBuf()), "abc");
  // Writing the block that was read gives back the same bytes, so nothing in the record is lost or
  // normalised by the reader.
  EXPECT_EQ(serialised(*read), expected);
}

// The size field is 32 bits: a larger size must fail, not be written cut
// down to its low half (5 GiB would read back as 1 GiB).
TEST(DataBlock, SizeBeyondTheThirtyTwoBitFieldFailsInsteadOfBeingCut) {
  // The largest value that fits is still written, which puts the limit exactly at the width of the
  // field.
  EXPECT_EQ(serialised(*plain_block("abc", 0xFFFFFFFFull)).substr(0, 4), test::bytes({0xFF, 0xFF, 0xFF, 0xFF}));

  // 5ull << 30 is 5368709120, the number the error must show. The size is the first field of the
  // record, so the range check has to come before any output for the stream to stay empty.
  data_block_ref_t huge = plain_block("abc", 5ull << 30);
  io::mem_stream_tt<> out;
  EXPECT_THAT(what_of([&] { huge->Serialize(out); }), HasSubstr("Value: [5368709120]"));
  EXPECT_EQ(test::stream_bytes(out), "") << "nothing is written before the failure";
}

TEST(DataBlock, DigestAndKeySetAreWrittenWithTheirLengths) {
  pool::byte_vector_t digestBytes(16);
  // Sixteen different values, so that a shifted, reordered or shortened digest would show up in
  // the comparisons.
  for (int i = 0; i < 16; ++i) digestBytes[i] = static_cast<char>(0xA0 + i);
  auto id = test::make_id(0x11);
  data_block_ref_t block = CDataBlock::Create(4, 7, test::make_content("wxyz"), pool::pooled_buffer_t(digestBytes), id);
  const std::string bytes = serialised(*block);
  // The 64 bytes are laid out as size at 0, code at 4, digest flag and length at 8, digest at 16,
  // key set flag and length at 32, id at 40, content length at 56 and content at 60. A missing
  // digest or key set shrinks to its zero flag, without a length, so later offsets depend on which
  // of them are present.
  ASSERT_EQ(bytes.size(), 16u + 20u + 20u + 4u + 4u);
  EXPECT_EQ(block->GetSerializedSize(), bytes.size());
  EXPECT_EQ(bytes.substr(4, 4), test::bytes({7, 0, 0, 0}));
  EXPECT_EQ(bytes.substr(8, 8), test::bytes({1, 0, 0, 0, 16, 0, 0, 0}));
  EXPECT_EQ(bytes.substr(16, 16), std::string(digestBytes.begin(), digestBytes.end()));
  EXPECT_EQ(bytes.substr(32, 8), test::bytes({1, 0, 0, 0, 16, 0, 0, 0}));
  EXPECT_EQ(bytes.substr(40, 16), std::string(reinterpret_cast<const char*>(id->GetData().data()), 16));

  data_block_ref_t read = CDataBlock::Deserialize(*test::stream_over(bytes));
  EXPECT_EQ(read->GetDigest(), digestBytes);
  EXPECT_TRUE(read->GetKeySetId().Equals(*id));
  EXPECT_EQ(read->GetCompression(), 7);
}

TEST(DataBlock, ReaderKeepsTheLowCompressionByteAndAnyNonZeroDigestFlag) {
  // The code field holds 0x0107, of which the reader keeps 7, and the digest flag is 5 where the
  // writer puts 1. The digest is two bytes long, so the reader takes its length from the record
  // and expects no fixed size.
  const std::string wire =
      test::bytes({5, 0, 0, 0, 0x07, 0x01, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 0, 0, 0, 0, 1, 0, 0, 0, 'q'});
  data_block_ref_t block = CDataBlock::Deserialize(*test::stream_over(wire));
  EXPECT_EQ(block->GetCompression(), 7);
  EXPECT_EQ(block->GetDigest(), pool::byte_vector_t({'\xAA', '\xBB'}));
}

TEST(DataBlock, NullKeySetIdIsPlainButStillSerialised) {
  data_block_ref_t block =
      CDataBlock::Create(3, 0xFF, test::make_content("abc"), digest_ref_t(), crypto::CKeySetId::MakeSharedNull());
  // An id object is attached, but it is the null id. Whether a block counts as encrypted therefore
  // depends on the value of the id, not on a pointer being present.
  EXPECT_FALSE(block->IsEncrypted());
  const std::string bytes = serialised(*block);
  // Without a digest there is a lone zero flag at 8, so the key set flag moves up to 12. The total
  // is 12 + 8 + 16 + 4 + 3 = 43 bytes.
  EXPECT_EQ(bytes.substr(12, 8), test::bytes({1, 0, 0, 0, 16, 0, 0, 0}));
  EXPECT_EQ(bytes.size(), 16u + 20u + 4u + 3u);
}

TEST(DataBlock, DamagedLengthsAreRefusedBeforeAllocating) {
  // A digest of 4 GiB announced in a record of a few bytes.
  const std::string digestWire = test::bytes({1, 0, 0, 0, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x'});
  // One byte follows the announced digest length. The text has to hold both the inner reason and
  // the outer line that says which operation failed.
  const std::string error = what_of([&] { CDataBlock::Deserialize(*test::stream_over(digestWire)); });
  EXPECT_THAT(error, HasSubstr("received less bytes (1) than expected (4294967295)"));
  EXPECT_THAT(error, HasSubstr("Failed to unserialize data block."));

  // The id length of 17 is refused for its value: the record ends right after it, and the error
  // still speaks of the expected 16 and not of missing bytes.
  const std::string idWire = test::bytes({1, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 17, 0, 0, 0});
  EXPECT_THAT(what_of([&] { CDataBlock::Deserialize(*test::stream_over(idWire)); }),
              HasSubstr("Serialized size of the SRawKeySetId is unexpected (17). Expected size: '16'."));
}

TEST(DataBlock, EmptyContentMakesAnUnloadedBlockWithoutSource) {
  // Creating a block with neither content nor source is allowed. The failure comes later, from the
  // call that needs one of them, and each call has its own text.
  data_block_ref_t block = CDataBlock::Create(10, 7, content_ref_t(), digest_ref_t(), nullptr);
  EXPECT_FALSE(block->IsLoaded());
  // The Windows build names each operation in full.
#ifdef _WIN32
  const std::string missing = "There is no source file extent in io::block::CDataBlock::";
#else
  const std::string missing = "There is no source file extent in ";
#endif
  // The text names GetCompressionImpl although GetCompression was called; the two checks after it
  // name the method that was called.
  EXPECT_EQ(what_of([&] { block->GetCompression(); }), missing + "GetCompressionImpl");
  EXPECT_EQ(what_of([&] { block->Load(); }), missing + "Load");
  EXPECT_EQ(what_of([&] { block->GetCompressedDataSize(); }), missing + "GetCompressedDataSize");
  EXPECT_EQ(what_of([&] { block->GetSource(); }), "Data block has no content source");
  EXPECT_EQ(what_of([&] { block->GetDigest(); }), "There is no digest value associated with data-block.");
  EXPECT_EQ(what_of([&] { block->GetKeySetId(); }), "There is no key-set ID associated with data-block.");
}

TEST(DataBlock, SyntheticSourceAnswersFromItsExtentButCannotLoad) {
  // A synthetic source knows the code, the length and the offset of the stored data but cannot
  // deliver bytes. The block answers those questions through it, while Load fails with the offset,
  // the length and the path.
  auto source = std::make_shared<io::block::CSyntheticDataBlockSource>(std::make_shared<path_t>(), 7, 4096, 100, 4096);
  data_block_ref_t block = CDataBlock::CreateWithSource(65536, source, digest_ref_t(), nullptr);
  EXPECT_EQ(block->GetCompression(), 7);
  EXPECT_EQ(block->GetCompressedDataSize(), 100u);
  EXPECT_TRUE(block->IsSourceSynthetic());
  EXPECT_FALSE(block->HasNonSyntheticSource());
  EXPECT_EQ(block->GetSyntheticExtent()->dataOffset, 4096u);
  EXPECT_EQ(what_of([&] { block->Load(); }),
            "Attempt to load block content from synthetic block source. Data offset: 4096, length: 100, stg path: "
            "/stg/one.ksf");
  // The failed load must leave no half-made content behind.
  EXPECT_FALSE(block->IsLoaded());
  data_block_ref_t none = plain_block("x");
  EXPECT_THAT(what_of([&] { none->GetSyntheticExtent(); }), HasSubstr("Data block is not synthetic"));
}

TEST(DataBlock, SourceIsLoadedOnFirstUseAndStaysAttached) {
  // The content is the code byte 7 followed by the data, so it has four bytes while the data size
  // of the block is three.
  auto source = std::make_shared<source_t>(test::bytes({7}) + "abc", 7);
  data_block_ref_t block = CDataBlock::CreateWithSource(3, source, digest_ref_t(), nullptr);
  // Answered without touching the content: the load count is still zero afterwards.
  EXPECT_EQ(block->GetCompressedDataSize(), 4u);
  EXPECT_EQ(source->loads, 0);
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), test::bytes({7}) + "abc");
  // The second access finds the content already there, which keeps the count at one.
  block->GetContentRef();
  EXPECT_EQ(source->loads, 1);
  EXPECT_TRUE(block->HasNonSyntheticSource());
}

TEST(DataBlock, ReleasedContentIsLoadedAgainFromTheSource) {
  auto source = std::make_shared<source_t>("stored", 7);
  data_block_ref_t block = CDataBlock::CreateWithSource(1000, source, digest_ref_t(), nullptr);
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), "stored");
  // A reference of the test's own, taken before the release. It keeps the content alive while the
  // block lets go of it, and its use count of 1 then proves that the block kept nothing.
  content_ref_t held = block->GetContentRef();
  block->ReleaseContent();
  EXPECT_FALSE(block->IsLoaded());
  // The block's reference is gone; one taken earlier stays valid.
  EXPECT_EQ(held.UseCount(), 1);
  // With the content gone, the code and the size of 6 bytes are still available, because the
  // source remains attached.
  EXPECT_EQ(block->GetCompression(), 7);
  EXPECT_EQ(block->GetCompressedDataSize(), 6u);
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), "stored");
  // Two loads: one for the first use and one after the release.
  EXPECT_EQ(source->loads, 2);
}

TEST(DataBlock, ReleasingContentWithoutSourceKeepsIt) {
  data_block_ref_t block = plain_block("only copy");
  // Nothing could bring this content back, so the request is ignored without an error and the
  // block stays loaded.
  block->ReleaseContent();
  EXPECT_TRUE(block->IsLoaded());
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), "only copy");
}

TEST(DataBlock, CompressionChangesContentAndCodeOnly) {
  // As the checks below show, the fake for code 7 puts its code byte in front of the data, and the
  // one for 0xFF gives back the bare data.
  test::fake_compressor_t lz4(7);
  test::fake_compressor_t none(0xFF);
  data_block_ref_t block = plain_block("abc", 3);
  block->Compress(lz4);
  EXPECT_EQ(block->GetCompression(), 7);
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), test::bytes({7}) + "abc");
  // The data size describes the uncompressed data, so it stays 3 although the content now has four
  // bytes.
  EXPECT_EQ(block->GetDataSize(), 3u);
  block->Compress(lz4);
  EXPECT_EQ(lz4.calls, 1) << "a block already in the target format is left alone";
  block->Compress(none);
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), "abc");
  EXPECT_EQ(block->GetCompression(), 0xFF);
}

TEST(DataBlock, EncryptedBlocksAreNotCompressed) {
  test::fake_compressor_t same(0xFF);
  test::fake_compressor_t lz4(7);
  data_block_ref_t block = CDataBlock::Create(3, 0xFF, test::make_content("abc"), digest_ref_t(), test::make_id(1));
  // The target code equals the code the block already has, so there is nothing to do and no error,
  // encrypted or not. The refusal below comes when the code would really change.
  block->Compress(same);
  EXPECT_EQ(same.calls, 0);
  // Left alone, not made plain: the key set stays with the block.
  EXPECT_TRUE(block->IsEncrypted());
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), "abc");
  const std::string error = what_of([&] { block->Compress(lz4); });
  EXPECT_THAT(error, HasSubstr("Attempted to compress encrypted data-block."));
  EXPECT_THAT(error, HasSubstr("Failed to compress data block"));
  EXPECT_EQ(block->GetCompression(), 0xFF);
}

TEST(DataBlock, AFailingCompressorLeavesTheBlockAsItWas) {
  test::fake_compressor_t lz4(7);
  lz4.fail = true;
  data_block_ref_t block = plain_block("abc", 3);
  // The address is compared and not the text: after a failure the block must still hold the very
  // same content, so new content may take its place only once the compressor has succeeded.
  const io::block::CContentBuf* before = block->GetContentBuf();
  EXPECT_THROW(block->Compress(lz4), exc::runtime_exc_t);
  EXPECT_EQ(block->GetContentBuf(), before);
  EXPECT_EQ(block->GetCompression(), 0xFF);
}

TEST(DataBlock, DecryptingKeepsTheCodeAndClearsTheKeySet) {
  auto id = test::make_id(0x20);
  // Compression comes first and encryption second, so decrypting must give back the code byte and
  // the data, still in format 7. The XOR uses the same number as the key set id.
  std::string encrypted = test::bytes({7}) + "abc";
  test::fake_crypter_t::xor_with(encrypted, 0x20);
  data_block_ref_t block = CDataBlock::Create(3, 7, test::make_content(encrypted), digest_ref_t(), id);
  EXPECT_TRUE(block->IsEncrypted());
  // A null target id asks for a plain block, so the key set is cleared afterwards.
  test::fake_crypter_t decrypter(nullptr);
  block->Crypt(decrypter);
  EXPECT_FALSE(block->IsEncrypted());
  EXPECT_EQ(block->GetKeySetIdPtr(), nullptr);
  EXPECT_EQ(block->GetCompression(), 7);
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), test::bytes({7}) + "abc");

  test::fake_crypter_t failing(test::make_id(0x30));
  // The block is plain by now. A crypter that fails must not leave the new key set on it, or plain
  // content would pass for encrypted.
  failing.fail = true;
  EXPECT_THAT(what_of([&] { block->Crypt(failing); }), HasSubstr("Failed to crypt data block"));
  EXPECT_FALSE(block->IsEncrypted());
}

TEST(DataBlock, DigestOfAnEncryptedBlockNeedsACrypterAndLeavesTheBlockEncrypted) {
  auto id = test::make_id(0x40);
  std::string encrypted = "abc";
  test::fake_crypter_t::xor_with(encrypted, 0x40);
  data_block_ref_t block = CDataBlock::Create(3, 0xFF, test::make_content(encrypted), digest_ref_t(), id);
  test::fake_digest_calc_t calc;
  EXPECT_EQ(what_of([&] { block->CalcDigest(calc, nullptr); }), "Attempted to calc digest of encrypted data-block.");
  EXPECT_FALSE(block->HasDigest());

  test::fake_crypter_t decrypter(nullptr);
  // The digest is that of the plain bytes, while the block keeps its encrypted content and its key
  // set. The decrypted bytes must therefore serve the calculation alone and never replace the
  // content.
  block->CalcDigest(calc, &decrypter);
  EXPECT_EQ(block->GetDigest(), test::fnv_digest("abc"));
  EXPECT_EQ(test::content_text(*block->GetContentBuf()), encrypted);
  EXPECT_TRUE(block->GetKeySetId().Equals(*id));
}

TEST(DataBlock, DigestCoversTheUncompressedBytes) {
  data_block_ref_t block =
      CDataBlock::Create(3, 7, test::make_content(test::bytes({7}) + "abc"), digest_ref_t(), nullptr);
  test::fake_digest_calc_t calc;
  block->CalcDigest(calc, nullptr);
  // The calculator is told the format of the content, code 7, and the digest equals that of "abc"
  // without the code byte. Blocks with the same data thus get the same digest however they are
  // compressed.
  EXPECT_EQ(calc.types, std::vector<std::uint8_t>({7}));
  EXPECT_EQ(block->GetDigest(), test::fnv_digest("abc"));
}

TEST(DataBlock, CloneWithoutProcessorsSharesReferencesOnly) {
  data_block_ref_t block = plain_block("abc");
  const content_ref_t content = block->GetContentRef();
  // The count is taken after the test has its own reference, so the rise by exactly one is due to
  // the clone.
  const std::int64_t before = content.UseCount();
  data_block_ref_t clone = block->Clone(nullptr, nullptr);
  EXPECT_EQ(content.UseCount(), before + 1) << "the clone shares the content record";
  EXPECT_EQ(clone->GetContentBuf(), block->GetContentBuf());

  auto source = std::make_shared<source_t>("abc", 0xFF);
  data_block_ref_t unloaded = CDataBlock::CreateWithSource(3, source, digest_ref_t(), nullptr);
  data_block_ref_t unloadedClone = unloaded->Clone(nullptr, nullptr);
  EXPECT_FALSE(unloadedClone->IsLoaded());
  EXPECT_EQ(unloadedClone->GetSource(), source);
  // Both blocks point to one source, and cloning must not trigger a load.
  EXPECT_EQ(source->loads, 0);
}

TEST(DataBlock, CloneCanRecompressAndDigestWithoutChangingTheOriginal) {
  data_block_ref_t block = plain_block("abc", 3);
  test::fake_compressor_t lz4(7);
  test::fake_digest_calc_t calc;
  // Both processors work on the clone: it gets the new format and a digest of the uncompressed
  // data, while the original keeps code 0xFF and has no digest.
  data_block_ref_t clone = block->Clone(&calc, &lz4);
  EXPECT_EQ(clone->GetCompression(), 7);
  EXPECT_EQ(test::content_text(*clone->GetContentBuf()), test::bytes({7}) + "abc");
  EXPECT_EQ(clone->GetDigest(), test::fnv_digest("abc"));
  EXPECT_EQ(block->GetCompression(), 0xFF);
  EXPECT_FALSE(block->HasDigest());

  data_block_ref_t encrypted = CDataBlock::Create(3, 0xFF, test::make_content("abc"), digest_ref_t(), test::make_id(2));
  // Each processor is passed alone, so that either refusal is seen by itself.
  EXPECT_EQ(what_of([&] { encrypted->Clone(nullptr, &lz4); }),
            "CDataBlock::Clone: unable to change compression: block is encrypted.");
  EXPECT_EQ(what_of([&] { encrypted->Clone(&calc, nullptr); }),
            "CDataBlock::Clone: unable to to calc digests: block is encrypted.");
}

TEST(DataBlock, CryptoPolicyDecidesWhetherABlockNeedsWork) {
  auto mine = test::make_id(1);
  auto other = test::make_id(2);
  data_block_ref_t plain = plain_block("abc");
  data_block_ref_t encrypted = CDataBlock::Create(3, 0xFF, test::make_content("abc"), digest_ref_t(), mine);
  const crypto_policy_t none;
  const crypto_policy_t decrypt(true, nullptr, false);
  // The id is built a second time from the same number as mine, so the result for the encrypted
  // block shows that ids are compared by value and not by address.
  const crypto_policy_t encryptMine(true, test::make_id(1), false);
  const crypto_policy_t encryptOther(true, other, false);
  // Work is needed when the state the policy asks for differs from the state of the block: plain
  // to encrypted, encrypted to plain, or from one key set to another. The default policy asks for
  // nothing, so neither block needs work.
  EXPECT_FALSE(plain->IsCryptRequired(none));
  EXPECT_FALSE(encrypted->IsCryptRequired(none));
  EXPECT_FALSE(plain->IsCryptRequired(decrypt));
  EXPECT_TRUE(encrypted->IsCryptRequired(decrypt));
  EXPECT_TRUE(plain->IsCryptRequired(encryptMine));
  EXPECT_FALSE(encrypted->IsCryptRequired(encryptMine));
  EXPECT_TRUE(encrypted->IsCryptRequired(encryptOther));
}

TEST(DataBlock, SerialisingAnUnloadedBlockLoadsIt) {
  auto source = std::make_shared<source_t>("abc", 0xFF);
  data_block_ref_t block = CDataBlock::CreateWithSource(3, source, digest_ref_t(), nullptr);
  // With no digest and no key set, the content length starts at byte 16.
  EXPECT_EQ(serialised(*block).substr(16), test::bytes({3, 0, 0, 0, 'a', 'b', 'c'}));
  EXPECT_TRUE(block->IsLoaded());
}

TEST(DataBlock, AnAttachedEmptyDigestIsCountedInTheSerialisedSize) {
  test::fake_digest_calc_t calc;
  // Being attached, and not having bytes, is what counts: a digest of length zero still has to be
  // treated the same way by GetSerializedSize and Serialize, or the announced size would not match
  // the record.
  calc.empty = true;
  data_block_ref_t block = plain_block("abc");
  block->CalcDigest(calc, nullptr);
  ASSERT_TRUE(block->HasDigest());
  EXPECT_EQ(block->GetSerializedSize(), serialised(*block).size());
}

TEST(DataBlock, ReusedPooledBlocksStartClean) {
  {
    // The first block is given content, a digest and a key set and is then dropped, so that its
    // storage can be handed out again. The next Create must not show any of these leftovers, and
    // the block must still have a lock.
    data_block_ref_t block =
        CDataBlock::Create(9, 7, test::make_content("x"), pool::pooled_buffer_t(std::uint64_t{4}), test::make_id(3));
  }
  data_block_ref_t again = CDataBlock::Create(1, 0xFF, content_ref_t(), digest_ref_t(), nullptr);
  EXPECT_FALSE(again->HasDigest());
  EXPECT_FALSE(again->IsEncrypted());
  EXPECT_FALSE(again->IsLoaded());
  EXPECT_EQ(again->GetDataSize(), 1u);
  EXPECT_NE(again->GetLock(), nullptr);
}

}  // namespace data_block_test
