// SPDX-License-Identifier: GPL-3.0-or-later
// The crypt processor of the area pipeline and its factory: which crypter a
// processing thread gets, what it does to a data area, and many threads
// sharing one key-set collection and one statistics sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/synch/completion_port.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypter/crypt_processor.h"
#include "io/area/data_area.h"
#include "io/block/fib_block.h"
#include "tests/crypto/crypter_test_support.h"
#include "tests/crypto/crypto_test_util.h"

namespace crypt_processor_test {

using namespace cryptotest;
using alglib::crypter::crypt_processor_t;
using crypto::CKeySetCollection;
using crypto::keyset_ptr_t;
using io::block::content_ref_t;
using testing::HasSubstr;

// Id, key and IV again come from one byte. Flipping its low four bits for the IV keeps it
// different from the key byte for any fill: 0x61 gives an IV of 0x6E bytes.
keyset_ptr_t aes_keyset(std::uint8_t fill) {
  const auto blob = crypto::CAesKeyIVBlob(sec(std::string(32, static_cast<char>(fill))),
                                          sec(std::string(16, static_cast<char>(fill ^ 0x0F))))
                        .ToBlob();
  return std::make_shared<crypto::CKeySet>(id_of(fill), 0, L"", 3,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                           crypto::repair_rec_list_t{}, filetime(0, 0));
}

// The seed shifts the whole pattern: seed 0 starts with 7 and seed 1 with 38. As 31 is odd, seeds
// below 256 all give different first bytes, so mixed-up areas cannot pass for one another in the
// stress test.
std::string patterned(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 13 + seed * 31 + 7);
  return data;
}

// A data area over one plain, uncompressed block, or over a block that is
// already in key set `keySetId` with the given (encrypted) bytes.
std::shared_ptr<io::area::CDataArea> data_area(std::uint64_t id, const std::string& bytes, std::uint64_t plainSize,
                                               const std::shared_ptr<crypto::CKeySetId>& keySetId = nullptr) {
  // The plain size is passed separately because encrypted bytes are longer than what they hold.
  // With no key set id the block counts as plain.
  auto block = io::block::CDataBlock::Create(plainSize, 0xFF, content(bytes), {}, keySetId);
  return std::make_shared<io::area::CDataArea>(id, io::block::CreateFibBlock(id * 0x10000, id, block));
}

// Returns a reference into the area, so the area must outlive it. Processing changes the block
// inside the area, and the tests read the result through here.
io::block::CDataBlock& block_of(const std::shared_ptr<io::area::CDataArea>& area) {
  return area->GetFibBlock(0)->GetDataBlock();
}

// Within this namespace this hides the shared helper of the same name for content buffers, so a
// content buffer has to be turned into a string by hand, as is done for the expected bytes below.
std::string bytes_of(io::block::CDataBlock& block) {
  const auto* buffer = block.GetContentBuf();
  return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
}

std::shared_ptr<CKeySetCollection> collection(std::initializer_list<keyset_ptr_t> keySets) {
  return std::make_shared<CKeySetCollection>(CKeySetCollection(keySets));
}

TEST(CryptProcessor, NamesOfProcessorAndFactory) {
  // Neither naming nor creating a processor needs a key set, so an empty collection and a null
  // target are enough.
  crypt_processor_t::factory_t factory(nullptr, collection({}), 1);
  EXPECT_EQ(factory.GetName(), "Cryption");
  EXPECT_EQ(factory.Create()->GetName(), "Cryption transformator.");
}

TEST(CryptProcessor, EncryptsAndDecryptsADataAreaThroughItsBlock) {
  const keyset_ptr_t target = aes_keyset(0x61);
  const auto keySets = collection({target});
  const std::string plain = patterned(1000, 1);
  const auto area = data_area(3, plain, plain.size());

  crypt_processor_t::factory_t encrypting(target->GetId(), keySets, 1);
  // Process returns nothing to compare: the area's own block is re-encrypted, and the outcome is
  // read back from the same area afterwards.
  encrypting.Create()->Process(area);
  ASSERT_TRUE(block_of(area).IsEncrypted());
  EXPECT_TRUE(block_of(area).GetKeySetId().Equals(*target->GetId()));
  // The same bytes the block crypter gives the plain buffer under that key set.
  const content_ref_t expected =
      alglib::crypter::CreateCrypter(target->GetId(), keySets, 1)->Crypt(nullptr, content(plain).Get());
  EXPECT_EQ(hex(bytes_of(block_of(area))),
            hex(std::string(reinterpret_cast<const char*>(expected->GetData()), expected->GetSize())));

  // With a null target the processor decrypts. The key set is found by the id the block now
  // carries, so the collection must still hold it.
  crypt_processor_t::factory_t decrypting(nullptr, keySets, 1);
  decrypting.Create()->Process(area);
  EXPECT_FALSE(block_of(area).IsEncrypted());
  EXPECT_EQ(bytes_of(block_of(area)), plain);
}

TEST(CryptProcessor, FailureNamesTheAreaAndEndsTheJob) {
  const keyset_ptr_t known = aes_keyset(0x62);
  // A plain size of 20 fits 32 bytes of cipher text once padded, so the block is consistent and
  // the unknown id is what fails.
  const auto area = data_area(4, std::string(32, 'x'), 20, id_of(0x99));
  crypt_processor_t::factory_t decrypting(nullptr, collection({known}), 1);
  // Without a sink the exception leaves Process. Its text runs from the missing key set through
  // the failed buffer to the area being processed.
  const std::string error = what_of([&] { decrypting.Create()->Process(area); });
  EXPECT_THAT(error, HasSubstr("Keyset '99999999999999999999999999999999' not found."));
  EXPECT_THAT(error, HasSubstr("Failed to decrypt buffer."));
  EXPECT_THAT(error, HasSubstr("Failed to crypt data area: Data block."));
}

TEST(CryptProcessor, SinkMakesSafeDecryptersAndForbidsATarget) {
  const auto keySets = collection({aes_keyset(0x63)});
  auto sink = std::make_shared<counting_sink_t>();
  // Passing a sink is what selects the safe decrypter; the arguments before it are those of an
  // ordinary decrypting factory.
  crypt_processor_t::factory_t safe(nullptr, keySets, 1, sink);
  // Create hands out the general processor type, so a cast is needed to reach the crypter inside.
  const auto processor = std::dynamic_pointer_cast<crypt_processor_t>(safe.Create());
  ASSERT_TRUE(processor);
  ASSERT_NE(std::dynamic_pointer_cast<alglib::crypter::CSafeDecrypter>(processor->GetCrypter()), nullptr);

  // A block of an unknown key set is counted and comes back as zeros of its size.
  const auto area = data_area(5, std::string(48, 'c'), 40, id_of(0x98));
  // The same kind of failure as in the test above, but here it must not throw: the sink counts it
  // and the pipeline can go on to the next area.
  processor->Process(area);
  EXPECT_EQ(sink->failures(), 1);
  EXPECT_FALSE(block_of(area).IsEncrypted());
  // The zeros fill 48 bytes, the size of the cipher text, and not the 40 bytes of plain data. The
  // block then counts as plain, so the sink is what tells that its data was lost.
  EXPECT_EQ(bytes_of(block_of(area)), std::string(48, '\0'));

  // Even a pointer to the null id is a target.
  for (const auto& target : {id_of(0x63), crypto::CKeySetId::MakeSharedNull()}) {
    crypt_processor_t::factory_t wrong(target, keySets, 1, sink);
    // The factory itself can be built with a target and a sink; the refusal comes when a processor
    // is asked for.
    EXPECT_EQ(what_of([&] { wrong.Create(); }),
              "Unable to create safe decryption processor: target key set is not null.");
  }
}

TEST(CryptProcessor, EveryProcessorHasACrypterOfItsOwn) {
  const keyset_ptr_t target = aes_keyset(0x64);
  crypt_processor_t::factory_t factory(target->GetId(), collection({target}), 0);
  const auto first = std::dynamic_pointer_cast<crypt_processor_t>(factory.Create());
  const auto second = std::dynamic_pointer_cast<crypt_processor_t>(factory.Create());
  ASSERT_TRUE(first && second);
  // Two calls to Create give two crypters, so processors running on different threads do not share
  // a crypter's cipher state.
  EXPECT_NE(first->GetCrypter(), second->GetCrypter());
  EXPECT_TRUE(first->GetCrypter()->GetKeySetId()->Equals(*target->GetId()));
  // The padding flag reaches the crypter: whole blocks stay their size.
  const auto area = data_area(6, patterned(64, 2), 64);
  first->Process(area);
  // 64 bytes are four whole blocks. With padding on they would have grown to 80, so the size shows
  // that the flag got through.
  EXPECT_EQ(block_of(area).GetContentBuf()->GetSize(), 64u);
}

// Counts the areas that came back from the pipeline stage.
class done_cb_t : public io::area::async_area_processor_t::callback_t {
 public:
  // Called from the processing threads, so the count is changed under the lock. The index of the
  // area is ignored; the number of areas that came back is enough.
  void OnAreaProcessed(std::int32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    m_changed.notify_all();
  }
  // The count runs from the object's creation and is never reset, so each run needs a callback
  // object of its own.
  bool wait_for(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before waiting, so areas that finished earlier are not missed. The
    // time limit turns a lost area into a failed test instead of a hang.
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_done >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_done = 0;
};

// Runs all areas through a stage of its own and returns after they have come back, so consecutive
// calls do not overlap and one area is never in two stages at once.
void run_stage(const std::shared_ptr<io::area::area_processor_t::factory_t>& factory,
               const std::vector<std::shared_ptr<io::area::CDataArea>>& areas) {
  auto port = std::make_shared<synch::completion_port_t>();
  io::area::baseimpl::basic_async_area_processor_t stage(factory, 6, port);
  auto done = std::make_shared<done_cb_t>();
  for (std::size_t i = 0; i < areas.size(); ++i) stage.ProcessArea(static_cast<std::int32_t>(i), areas[i], done);
  // A fatal assertion needs a function that returns void, and it leaves this helper alone: after a
  // timeout the calling test carries on with its next statement.
  ASSERT_TRUE(done->wait_for(static_cast<int>(areas.size())));
  // The port is marked complete once the areas are back, then the stage is shut down. Asking for
  // failures comes last, so that an error from a processing thread surfaces in the test's own
  // thread.
  port->set_completed();
  stage.Shutdown();
  port->throw_if_failed();
}

// Processing threads share the key sets (which lock themselves) and the
// sink; each has its own crypter and cipher contexts.
TEST(CryptProcessorStress, ThreadsShareKeySetsAndSink) {
  const keyset_ptr_t a = aes_keyset(0x71);
  const keyset_ptr_t b = aes_keyset(0x72);
  const keyset_ptr_t lost = aes_keyset(0x73);
  const auto keySets = collection({a, b});
  constexpr int kAreas = 240;
  std::vector<std::string> plains;
  std::vector<std::shared_ptr<io::area::CDataArea>> areas;
  for (int i = 0; i < kAreas; ++i) {
    // The remainder is taken before 100 is added, so sizes run from 100 to below 5100: area 1 has
    // 137 bytes, and area 136 has 100 + 5032 % 5000, or 132.
    plains.push_back(patterned(100 + static_cast<std::size_t>(i) * 37 % 5000, static_cast<std::uint64_t>(i)));
    areas.push_back(data_area(static_cast<std::uint64_t>(i), plains.back(), plains.back().size()));
  }
  // Encrypt under a, then re-encrypt every third area under b and every
  // seventh under a key set the decrypters do not have.
  run_stage(std::make_shared<crypt_processor_t::factory_t>(a->GetId(), keySets, 1), areas);
  std::vector<std::shared_ptr<io::area::CDataArea>> toB, toLost;
  for (int i = 0; i < kAreas; ++i) {
    // Sevens are tested first, so area 21 goes to the lost ones although it is also a multiple of
    // three. That leaves 35 lost areas, 68 under b and the rest under a.
    if (i % 7 == 0)
      toLost.push_back(areas[i]);
    else if (i % 3 == 0)
      toB.push_back(areas[i]);
  }
  run_stage(std::make_shared<crypt_processor_t::factory_t>(b->GetId(), keySets, 1), toB);
  // This collection needs both key sets: a to decrypt what the first run sealed, and the lost one
  // to encrypt. The collection used for decrypting below does not contain the latter.
  run_stage(std::make_shared<crypt_processor_t::factory_t>(lost->GetId(), collection({a, lost}), 1), toLost);

  auto sink = std::make_shared<counting_sink_t>();
  // All 240 areas go through one factory, and each block's own id decides between a, b and a
  // failure that the sink counts.
  run_stage(std::make_shared<crypt_processor_t::factory_t>(nullptr, keySets, 1, sink), areas);
  EXPECT_EQ(sink->failures(), static_cast<int>(toLost.size()));
  for (int i = 0; i < kAreas; ++i) {
    io::block::CDataBlock& block = block_of(areas[i]);
    EXPECT_FALSE(block.IsEncrypted()) << i;
    if (i % 7 == 0) {
      // The zeros are measured against the buffer itself, since a block that was given up keeps
      // the padded size of its cipher text and not that of the original data.
      EXPECT_EQ(bytes_of(block), std::string(block.GetContentBuf()->GetSize(), '\0')) << i;
    } else
      EXPECT_EQ(bytes_of(block), plains[i]) << i;
  }
}

}  // namespace crypt_processor_test
