// SPDX-License-Identifier: GPL-3.0-or-later
// An item whose record options encrypt under a key set keeps that policy itself: whatever a
// writer hands over (plain blocks, blocks under the key set, blocks under another one, references
// to blocks of other items), the internal FIB, the increment and the patch store only blocks
// under the policy's key set, or refuse the block with a text that names the missing key set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/compressor.h"
#include "compression/digest_engine.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypto_factories.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/int_fib_object_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/support/exception_text.h"

namespace item_block_encryption_test {

using testing::HasSubstr;

// Used both as the storage's block size and as the size of the test content, so each item written
// here consists of one block at offset 0.
constexpr std::uint64_t kBlock = 65536;
constexpr const char* kPlain = "plain";

// Random bytes: LZ4 leaves them as they are, so a block stored in clear shows in the raw file.
std::string bytes_of(std::uint64_t id) {
  return intfibtest::random_bytes(kBlock, static_cast<std::uint32_t>(100 + id));
}

// Builds an uncompressed block whose digest is taken over the plain bytes. Compression and
// encryption are left to the writer that receives it.
io::block::data_block_ref_t plain_block(const std::string& bytes) {
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                       io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
}

// Each call makes a new random key, so two calls give two distinct key sets. The key set is not
// put in the process's key store here; Unlock does that.
crypto::keyset_ptr_t random_key_set() {
  return crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1)
      ->GenerateRandomKey(std::wstring(), crypto::enStorageRole);
}

// Hands the key sets straight to a crypter, so the helpers can encrypt and decrypt even while the
// process's key store does not hold them.
std::shared_ptr<crypto::CKeySetCollection> collection_of(const std::vector<crypto::keyset_ptr_t>& keySets) {
  auto collection = std::make_shared<crypto::CKeySetCollection>();
  for (const auto& keySet : keySets) collection->PushBack(keySet);
  return collection;
}

// The block encrypted under the key set, as the pipeline's encryptor leaves it.
io::block::data_block_ref_t encrypted(const io::block::data_block_ref_t& plain, const crypto::keyset_ptr_t& keySet) {
  // Crypt changes a block in place, so it works on a clone and the caller's plain block stays
  // usable.
  io::block::data_block_ref_t block = plain->Clone(nullptr, nullptr);
  block->Crypt(*alglib::crypter::CreateCrypter(keySet->GetId(), collection_of({keySet}), 1));
  return block;
}

// Returns the bytes as the block holds them at the moment, without decrypting or expanding them,
// so for an encrypted block this is the ciphertext.
std::string content_of(io::block::CDataBlock& block) {
  const io::block::CContentBuf* content = block.GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// The plain bytes of a stored block, decrypted with whichever of the key sets it names.
std::string plain_of(const io::block::data_block_ref_t& stored, const std::vector<crypto::keyset_ptr_t>& keySets) {
  io::block::data_block_ref_t block = stored->Clone(nullptr, nullptr);
  // Decryption has to come before the expansion below, because a stored block is compressed first
  // and then encrypted. No key set id is passed to this crypter; it picks the one the block names
  // from the collection. A plain block skips this step.
  if (block->IsEncrypted()) block->Crypt(*alglib::crypter::CreateCrypter(collection_of(keySets)));
  alglib::compress::CCompressorImpl none(io::block::kCompressionNone, kBlock);
  // Compressing to type none expands an LZ4 block in the clone.
  block->Compress(none);
  return content_of(*block);
}

// The key set of every data block the item lists, "plain" for one without.
std::vector<std::string> key_sets_of(stglib::shared::IFileLayer& layer) {
  // Walks the item's fingerprints in portions of up to 64 until the provider reports no more.
  // Sparse blocks do not show up as data blocks, so comparing the result with a one-entry list
  // checks both that exactly one data block is stored and which key set it is under.
  const auto provider = layer.GetFingerprintsFL();
  std::uint64_t cursor = provider->StartDataBlocksListing(64);
  std::vector<stglib::shared::SDataBlockFingerprint> blocks;
  std::vector<std::string> out;
  while (provider->ListNextDataBlocks(cursor, blocks))
    for (const auto& block : blocks)
      out.push_back(block.props.keySetId.IsNull() ? std::string(kPlain) : block.props.keySetId.ToString());
  return out;
}

bool contains(const std::vector<std::uint8_t>& file, const std::string& bytes) {
  // A slice from the middle: what a block stored in clear leaves in the file whatever its framing.
  const std::string slice = bytes.substr(bytes.size() / 2, 64);
  // The cast matters where char is signed: the byte 0xAB is 171 as uint8_t but -85 as char, and
  // the two would never compare equal without it.
  return std::search(file.begin(), file.end(), slice.begin(), slice.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != file.end();
}

// A storage in memory whose vault holds two new key sets, neither of them unlocked, and whose
// folder "base" holds the FIB "disk" of one sparse block. The items the tests write: the internal
// FIB "disk" and the increment "disk.inc" of the folder "vm", the patch "disk" of the folder "rb"
// over the base FIB.
class ItemBlockEncryptionTest : public stgtest::fresh_context_test_t {
 protected:
  // Runs more than once in a test: the table tests call TearDown and SetUp themselves for each
  // row, so the members set here must be replaced completely on every call.
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    m_keySet = random_key_set();
    m_otherKeySet = random_key_set();
    m_file = std::make_shared<memstg::fault_stg_file_t>();
    m_storage = stglib::tstg::CreateStg(stginttest::layer_of(m_file), nullptr, nullptr, kBlock, 0);
    m_storage->UpdateKeySet({m_keySet, m_otherKeySet});
    // Gives patches a completed base with a block 0 to override. The block is sparse, so no test
    // content is in the storage before a test writes its own.
    const auto base = m_storage->CreateFolder("base")->BeginIntFIBWrite("disk", nullptr, Options(false));
    base->AppendSparseArea(1, kBlock);
    base->Complete();
  }
  void TearDown() override {
    // The storage is closed while the key sets are still leased and the context still exists; the
    // base class ends the context last.
    m_storage->Close();
    // The process's key store outlives the test: it keeps none of its key sets.
    for (const auto& keySet : m_unlocked) CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Release(*keySet->GetId());
    // Without this, the next TearDown of a test that resets the fixture would release the key sets
    // of the previous row a second time.
    m_unlocked.clear();
    stgtest::fresh_context_test_t::TearDown();
  }

  void Unlock(const crypto::keyset_ptr_t& keySet) {
    // Puts the key set in the process's key store, which is what unlocked means in these tests.
    // Each lease is recorded so that TearDown can pair it with one release.
    CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Lease(keySet);
    m_unlocked.push_back(keySet);
  }
  // Deduplication is off so that each written block adds its own stored block, even when several
  // items get the same bytes; the counts in the tests rely on that. When encryption is asked for,
  // the policy names the first key set, never the other one.
  std::shared_ptr<stglib::tstg::SFibRecordOptions> Options(bool encrypt) const {
    auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
    options->Dedup = false;
    options->Compression =
        io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
    if (encrypt) options->CryptoPolicy = io::block::crypto_policy_t(true, m_keySet->GetId(), true);
    return options;
  }
  std::string K() const { return m_keySet->GetId()->ToString(); }
  std::string Other() const { return m_otherKeySet->GetId()->ToString(); }
  // Counts block descriptors for the whole storage, so tests compare the number before and after a
  // step rather than expecting an absolute value.
  std::uint64_t StoredBlocks() { return m_storage->GetMetaPtr()->GetBlocksStoreMeta()->GetDescriptorsCount(); }

  // Also serves to reach a folder that exists already: "base" is created in SetUp and asked for
  // again by the patch tests.
  std::shared_ptr<stglib::tstg::IFolder> Folder(const char* name) { return m_storage->CreateFolder(name); }

  crypto::keyset_ptr_t m_keySet;
  crypto::keyset_ptr_t m_otherKeySet;
  std::vector<crypto::keyset_ptr_t> m_unlocked;
  std::shared_ptr<memstg::fault_stg_file_t> m_file;
  std::shared_ptr<stglib::tstg::IStg> m_storage;
};

// The state in which a block reaches the writer: in clear, under the key set of the item's policy,
// or under the second key set of the fixture.
enum class arriving_t { plain, underPolicy, underOther };

// Runs four ways of writing against six rows, 24 combinations, each on a fresh storage. The rule
// under test is the same for each writer, so a new write path belongs in the writer table rather
// than in a test of its own.
TEST_F(ItemBlockEncryptionTest, EveryWriterStoresOnlyBlocksUnderThePolicysKeySetOrRefusesTheBlock) {
  struct case_t {
    const char* name;
    arriving_t arriving;
    bool encrypt;
    bool policyUnlocked;
    bool otherUnlocked;
    // Two kinds of refusal, because the text must name the key set that is missing: the one to
    // decrypt with or the one to encrypt with.
    enum { stored, refusedForThePolicysKeySet, refusedForTheOtherKeySet } outcome;
  };
  // A key has to be unlocked when the content must be changed. A block already under the policy's
  // key set needs no key, so it is stored even with that key set locked. A block under the other
  // key set needs both: the other one to decrypt and the policy's to encrypt again.
  const std::vector<case_t> cases = {
      {"a plain block is encrypted", arriving_t::plain, true, true, false, case_t::stored},
      {"a block under the key set is stored as it comes", arriving_t::underPolicy, true, false, false, case_t::stored},
      {"a block under another unlocked key set is encrypted again", arriving_t::underOther, true, true, true,
       case_t::stored},
      {"a block under a locked key set is refused", arriving_t::underOther, true, true, false,
       case_t::refusedForTheOtherKeySet},
      {"a plain block with the key set locked is refused", arriving_t::plain, true, false, false,
       case_t::refusedForThePolicysKeySet},
      {"a plain item keeps a plain block", arriving_t::plain, false, false, false, case_t::stored},
  };
  using options_ptr_t = std::shared_ptr<stglib::tstg::SFibRecordOptions>;
  // Each writer begins an item, puts the block at index 0 and returns the item as a file layer
  // without completing it, so the checks can list and read it through the same object.
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<stglib::shared::IFileLayer>(
                                               const options_ptr_t&, const io::block::data_block_ref_t&)>>>
      writers = {
          {"internal FIB append",
           [&](const options_ptr_t& options, const io::block::data_block_ref_t& block) {
             const auto fib = Folder("vm")->BeginIntFIBWrite("disk", nullptr, options);
             fib->AppendBlock(io::block::CreateFibBlock(0, 0, block));
             return std::shared_ptr<stglib::shared::IFileLayer>(fib);
           }},
          {"internal FIB replacement",
           [&](const options_ptr_t& options, const io::block::data_block_ref_t& block) {
             const auto fib = Folder("vm")->BeginIntFIBWrite("disk", nullptr, options);
             // Replacing needs a block to replace, so a sparse one is put at index 0 first.
             fib->AppendSparseArea(1, kBlock);
             fib->ReplaceBlock(io::block::CreateFibBlock(0, 0, block), true);
             return std::shared_ptr<stglib::shared::IFileLayer>(fib);
           }},
          {"increment",
           [&](const options_ptr_t& options, const io::block::data_block_ref_t& block) {
             const auto increment = Folder("vm")->BeginIncrementWrite("disk.inc", options);
             increment->WriteBlock(io::block::CreateFibBlock(0, 0, block));
             return std::shared_ptr<stglib::shared::IFileLayer>(increment);
           }},
          {"patch",
           [&](const options_ptr_t& options, const io::block::data_block_ref_t& block) {
             const auto patch = Folder("rb")->BeginPatchWrite("disk", Folder("base")->FindFib("disk"), options);
             patch->WriteBlock(io::block::CreateFibBlock(0, 0, block));
             return std::shared_ptr<stglib::shared::IFileLayer>(patch);
           }},
      };
  for (const auto& [writerName, write] : writers) {
    for (const case_t& c : cases) {
      SCOPED_TRACE(std::string(writerName) + ": " + c.name);
      // The test framework sets the fixture up once for the whole test. Starting over for each
      // combination keeps earlier content out of the raw file search and drops the keys unlocked
      // for the row before.
      TearDown();
      SetUp();
      // Has to follow SetUp, which makes new key sets; a lease taken earlier would be for keys
      // that this storage does not use.
      if (c.policyUnlocked) Unlock(m_keySet);
      if (c.otherUnlocked) Unlock(m_otherKeySet);
      const std::string bytes = bytes_of(1);
      const io::block::data_block_ref_t plain = plain_block(bytes);
      io::block::data_block_ref_t block = plain;
      if (c.arriving == arriving_t::underPolicy) block = encrypted(plain, m_keySet);
      if (c.arriving == arriving_t::underOther) block = encrypted(plain, m_otherKeySet);
      // Taken before the write, so that a writer changing the block in place cannot alter what the
      // file is searched for.
      const std::string arrivingContent = content_of(*block);
      const std::uint64_t storedBefore = StoredBlocks();

      std::shared_ptr<stglib::shared::IFileLayer> item;
      // The writer gets a capture of its own because a lambda could not capture a structured
      // binding before C++20. When nothing is thrown, the text equals kNoException.
      const std::string error = testsupport::what_of([&, &write = write] { item = write(Options(c.encrypt), block); });
      if (c.outcome != case_t::stored) {
        EXPECT_THAT(error,
                    HasSubstr(c.outcome == case_t::refusedForTheOtherKeySet
                                  ? "it comes encrypted under the key set [" + Other() + "], which is not unlocked."
                                  : "the key set [" + K() + "] it is to be encrypted under is not unlocked."));
        EXPECT_EQ(StoredBlocks(), storedBefore) << "nothing reached the blocks store";
        EXPECT_FALSE(contains(m_file->bytes, bytes)) << "stored in clear";
        continue;
      }
      ASSERT_EQ(error, testsupport::kNoException);
      EXPECT_EQ(key_sets_of(*item), std::vector<std::string>{c.encrypt ? K() : kPlain});
      // Checks both directions: an encrypting item must not leave the plain bytes in the file, and
      // a plain item must. The second also shows that the search can find a block stored in clear.
      EXPECT_EQ(contains(m_file->bytes, bytes), !c.encrypt) << "a plain block is in the file exactly when asked for";
      if (c.arriving == arriving_t::underPolicy) {
        // Encrypting or compressing the block again would change its bytes, so finding the
        // arriving ciphertext in the file shows that it went through untouched.
        EXPECT_TRUE(contains(m_file->bytes, arrivingContent)) << "stored as it came, not encrypted again";
      }
      if (c.arriving == arriving_t::underOther) {
        EXPECT_FALSE(contains(m_file->bytes, arrivingContent)) << "kept under the other key set";
      }
      io::block::fib_block_ref_t back;
      // The writers return the common layer type, so the item is cast to the types that offer
      // ReadBlockEx. If neither cast fits, the block stays empty and the listing and file checks
      // above have to do.
      if (const auto fib = std::dynamic_pointer_cast<stglib::tstg::IFib>(item)) back = fib->ReadBlockEx(0);
      if (const auto increment = std::dynamic_pointer_cast<stglib::tstg::IIncrement>(item))
        back = increment->ReadBlockEx(0);
      if (!back.IsEmpty()) {
        // Only the policy's key set is offered for decryption, so a block left under the other one
        // could not be read back here. For the plain item the decryption step is skipped.
        EXPECT_EQ(plain_of(back->GetDataBlockRef(), {m_keySet}), bytes);
      }
    }
  }
}

// Blocks an item takes by reference from another item of its storage: one under the policy's key
// set is shared (no block is written), a plain one becomes a copy under the key set.
TEST_F(ItemBlockEncryptionTest, ReferencedBlocksAreSharedUnderTheKeySetAndCopiedUnderItOtherwise) {
  const struct {
    const char* name;
    bool sourceEncrypted;
  } sources[] = {{"a plain source", false}, {"a source under the key set", true}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    TearDown();
    SetUp();
    // Needed for the plain source, whose blocks have to be encrypted while they are copied; both
    // sources run with the same setup so that the source's encryption is the one difference.
    Unlock(m_keySet);
    const std::string bytes = bytes_of(7);
    const auto from = Folder("src")->BeginIntFIBWrite("disk", nullptr, Options(source.sourceEncrypted));
    from->AppendBlock(io::block::CreateFibBlock(0, 0, plain_block(bytes)));
    from->Complete();
    // A second source with the same bytes, because Clone takes a whole increment while the FIB and
    // the patch take a single block's descriptor.
    const auto fromIncrement = Folder("src")->BeginIncrementWrite("disk.inc", Options(source.sourceEncrypted));
    fromIncrement->WriteBlock(io::block::CreateFibBlock(0, 0, plain_block(bytes)));
    fromIncrement->Complete(kBlock);
    stglib::tstg::CFibBlockInfo info;
    from->GetBlockDescriptor(0, info);
    // Counted after both sources are written, so the difference measured later comes from the
    // three references alone.
    const std::uint64_t before = StoredBlocks();

    const auto fib = Folder("vm")->BeginIntFIBWrite("disk", nullptr, Options(true));
    // The FIB has no blocks yet, so here the reference supplies its first block instead of
    // replacing one.
    fib->ReplaceBlockRef(0, info, true);
    const auto patch = Folder("rb")->BeginPatchWrite("disk", Folder("base")->FindFib("disk"), Options(true));
    patch->LinkFibBlock(0, info);
    const auto increment = Folder("vm")->BeginIncrementWrite("disk.inc", Options(true));
    increment->Clone(fromIncrement);

    const std::vector<std::string> underK{K()};
    EXPECT_EQ(key_sets_of(*fib), underK);
    EXPECT_EQ(key_sets_of(*patch), underK);
    EXPECT_EQ(key_sets_of(*increment), underK);
    // From a plain source the FIB, the patch and the increment each store a copy of their own,
    // which makes 3, since deduplication is off. From an encrypted source all three point at
    // blocks that exist already and the count stays the same.
    EXPECT_EQ(StoredBlocks(), before + (source.sourceEncrypted ? 0 : 3)) << "one copy for each reference, or none";
    // The content is read back too, because a correct key set in the listing does not show that
    // the copy was encrypted from the right bytes.
    EXPECT_EQ(plain_of(fib->ReadBlockEx(0)->GetDataBlockRef(), {m_keySet}), bytes);
    EXPECT_EQ(plain_of(increment->ReadBlockEx(0)->GetDataBlockRef(), {m_keySet}), bytes);
  }
}

TEST_F(ItemBlockEncryptionTest, APlainReferenceWithTheKeySetLockedIsRefusedAndTakesNoReference) {
  // The source is plain and the key set is never unlocked in this test. Writing the source needs
  // no key, so the refusal can come from the reference alone.
  const auto from = Folder("src")->BeginIntFIBWrite("disk", nullptr, Options(false));
  from->AppendBlock(io::block::CreateFibBlock(0, 0, plain_block(bytes_of(3))));
  from->Complete();
  stglib::tstg::CFibBlockInfo info;
  from->GetBlockDescriptor(0, info);
  const std::uint64_t before = StoredBlocks();
  const auto fib = Folder("vm")->BeginIntFIBWrite("disk", nullptr, Options(true));
  // The reference cannot be shared because the source block is in clear, and it cannot be copied
  // because the policy's key set is locked, so the call must fail and name that key set.
  EXPECT_THAT(testsupport::what_of([&] { fib->ReplaceBlockRef(0, info, true); }),
              HasSubstr("the key set [" + K() + "] it is to be encrypted under is not unlocked."));
  EXPECT_EQ(StoredBlocks(), before);
  // The failed call must also leave the FIB without an entry for the block; otherwise the item
  // would list a plain block in spite of its policy.
  EXPECT_TRUE(key_sets_of(*fib).empty());
}

}  // namespace item_block_encryption_test
