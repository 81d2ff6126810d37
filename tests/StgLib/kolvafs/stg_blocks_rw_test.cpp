// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/stg_blocks_rw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "io/block/compression_spec.h"
#include "io/file/hosted_file_dev.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs {
namespace stg_blocks_rw_test {

using io::block::buf_t;
using stgtest::legacy_image;
using stgtest::to_hex;
using testsupport::first_msg_of;
using testsupport::what_of;

// Checks stg_blocks_rw_t by reading blocks from, and writing blocks into, a real file in a
// temporary folder. Open puts an image there, mostly one that legacy_image builds from a JSON
// description, and creates the device and m_rw over it. Read tests compare the returned bytes and
// transform history with the description, while write tests compare the whole file, taken through
// Contents, with an expected image. A block's compression code travels as the one entry of its
// buffer's history, and an empty history stands for -1 in the description. The header tests at the
// end need no file.
std::string bytes_of(const buf_t& buffer) {
  // The length is passed explicitly, so zero bytes within the data do not cut the string short.
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

// Joins the codes in the order they were applied, each followed by a semicolon: {4, 7} gives
// "4;7;" and an untouched buffer gives "".
std::string history_of(const buf_t& buffer) {
  std::string text;
  for (const std::uint8_t code : buffer.GetHistory().GetCodes()) text += std::to_string(code) + ";";
  return text;
}

// The codes only label the bytes as already transformed. Nothing is compressed here, so a test can
// pair any data with any code.
std::shared_ptr<buf_t> buffer_of(const std::string& bytes, std::vector<std::uint8_t> history = {}) {
  auto buffer = std::make_shared<buf_t>(bytes.size(), bytes.data());
  for (const std::uint8_t code : history) buffer->GetHistory().Push(code);
  return buffer;
}

// The free blocks table as a multimap from size to offset, smallest first.
class free_blocks_t : public free_blocks_taker_t {
 public:
  bool take(std::uint64_t size, std::uint64_t& offset) override {
    // Finds the smallest block that is not below the requested size. With blocks of 100 and 300, a
    // request for 100 gets the first and one for 101 gets the second.
    const auto it = m_blocks.lower_bound(size);
    // A miss leaves offset unchanged; the writer then puts the block at the end of the file.
    if (it == m_blocks.end()) return false;
    offset = it->second;
    // The whole entry goes, even when the block is larger than the request: taking 101 bytes from
    // a block of 300 returns no remainder to the table.
    m_blocks.erase(it);
    return true;
  }
  // A multimap keeps blocks of equal size side by side, where a map would drop the second one.
  void insert(std::uint64_t size, std::uint64_t offset) { m_blocks.emplace(size, offset); }
  std::size_t count() const { return m_blocks.size(); }

 private:
  std::multimap<std::uint64_t, std::uint64_t> m_blocks;
};

// A storage file holding an image, opened through the host file device.
class StgBlocksRwTest : public testing::Test {
 protected:
  // The image must be on disk before the device is created, because the device opens an existing
  // file.
  void Open(const std::string& image) {
    testsupport::write_file(Path(), image);
    m_device = io::file::hosted_file_dev_t::Create(Path(), false, io::file::EOpenExisting, nullptr);
    m_rw = std::make_unique<stg_blocks_rw_t>(std::make_shared<stg_stream_t>(m_device));
  }
  std::string Path() const { return m_dir / "storage.ksr"; }
  std::string Contents() {
    // What was written through the device must reach the file before it is read by its path.
    m_device->Flush();
    return testsupport::read_file(Path());
  }

  // Declared first and so destroyed last, after the reader and the device that work on a file
  // inside it.
  testsupport::temp_dir_t m_dir;
  io::file::file_io_dev_ptr_t m_device;
  std::unique_ptr<stg_blocks_rw_t> m_rw;
};

TEST_F(StgBlocksRwTest, KsfBlocksReadWithTheirHistory) {
  const std::string plain = stgtest::patterned(6000, 4);
  Open(legacy_image(R"([{"kind": "ksf_zero", "at": 0},)"
                    R"( {"kind": "ksf_legacy", "at": 100, "stored": "0102030405060708090a0b"},)"
                    R"( {"kind": "ksf_v2", "at": 200, "compression": 7, "stored": ""},)"
                    R"( {"kind": "ksf_v2", "at": 300, "compression": -1, "stored": ""},)"
                    R"( {"kind": "ksf_v2", "at": 400, "compression": 3, "plain": ")" +
                    to_hex(plain) +
                    R"("},)"
                    R"( {"kind": "ksf_legacy", "at": 10000, "stored": ")" +
                    to_hex(std::string(30, 'z')) + R"("}])"));

  // A zero block reads as a full legacy block of 1048576 zero bytes, and its empty history marks
  // it as uncompressed.
  const auto zero = m_rw->read_ksf_block(0);
  EXPECT_EQ(bytes_of(*zero), std::string(kLegacyBlockSize, '\0'));
  EXPECT_EQ(history_of(*zero), "");

  // Eleven bytes are one short of the 12-byte v2 header, so the block can only be a legacy one.
  // Legacy KSF blocks have no code in their description and read back with 3.
  const auto eleven = m_rw->read_ksf_block(100);
  // None of these bytes is zero, so building the string from a literal keeps all eleven.
  EXPECT_EQ(bytes_of(*eleven), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"));
  EXPECT_EQ(history_of(*eleven), "3;");

  // A v2 block with no payload still carries its compression code.
  EXPECT_EQ(history_of(*m_rw->read_ksf_block(200)), "7;");
  EXPECT_EQ(m_rw->read_ksf_block(200)->GetDataSize(), 0u);
  EXPECT_EQ(history_of(*m_rw->read_ksf_block(300)), "");

  const auto v2 = m_rw->read_ksf_block(400);
  EXPECT_EQ(history_of(*v2), "3;");
  // The reader hands out the stored bytes as they are. Transforming them to an empty history
  // undoes the compression, which shows that code 3 and the payload belong together.
  alglib::compress::buf_compress_transformator_t converter(kLegacyBlockSize);
  EXPECT_TRUE(
      testsupport::same_bytes(bytes_of(*converter.Transform(v2, io::block::buf_transforms_history_t())), plain));

  // Thirty bytes would have room for a v2 header, but these do not begin with its leading bytes,
  // so the block counts as legacy and all thirty bytes come back as data.
  const auto unsignedBlock = m_rw->read_ksf_block(10000);
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*unsignedBlock), std::string(30, 'z')));
  EXPECT_EQ(history_of(*unsignedBlock), "3;");
}

TEST_F(StgBlocksRwTest, StoredSizesBeyondTheFileAreRefused) {
  // The bytes 64 00 00 00 are 100 in little-endian order. The file is 50 bytes long, so 46 remain
  // after the 4-byte size.
  Open(legacy_image(R"([{"kind": "raw", "at": 0, "data": "64000000"}, {"kind": "size", "at": 50}])"));
  EXPECT_EQ(what_of([&] { m_rw->read_ksf_block(0); }),
            "Stored block at storage offset [0] declares [100] bytes, but only [46] bytes of the storage follow its "
            "summary size.\n--tr:Unable to retrieve KSF block from the storage. Storage offset: [0].");
  // Only two bytes follow offset 48, too few for the size field itself, so the read fails before
  // any size can be compared.
  EXPECT_EQ(first_msg_of([&] { m_rw->read_ksf_block(48); }),
            "Unable to retrieve the summary size of stored block data.");
  EXPECT_EQ(what_of([&] { m_rw->read_rbk_block(0); }),
            "Stored block at storage offset [0] declares [100] bytes, but only [46] bytes of the storage follow its "
            "summary size.\nUnable to retrieve RBK block from the storage. Storage offset: [0].");
}

TEST_F(StgBlocksRwTest, RbkBlocksReadAsBlockRecords) {
  const std::string plain = stgtest::patterned(3000, 5);
  const std::string legacyPlain = stgtest::scrambled(kLegacyBlockSize, 3);
  Open(legacy_image(R"([{"kind": "rbk_v2", "at": 0, "compression": -1, "offset": 2097152, "block_length": 3000,)"
                    R"(  "plain": ")" +
                    to_hex(plain) +
                    R"(", "reserved": "0123456789abcdef"},)"
                    R"( {"kind": "rbk_v2", "at": 4000, "compression": 3, "offset": 1048576, "block_length": 3000,)"
                    R"(  "digest": "md5", "plain": ")" +
                    to_hex(plain) +
                    R"("},)"
                    R"( {"kind": "rbk_legacy", "at": 8000, "index": 9, "digest": "md5", "plain": ")" +
                    to_hex(legacyPlain) + R"("}])"));

  const io::block::BlockRecPtr v2 = m_rw->read_rbk_block(0);
  // The description of a v2 block gives no index; it follows from the offset: 2097152 / 1048576 =
  // 2. The length may be shorter than a full block.
  EXPECT_EQ(v2->GetIdentity(), io::block::block_identity_t(2, 2097152, 3000));
  // A block without a digest yields an empty vector, not a null pointer; an MD5 digest yields 16
  // bytes, as below.
  EXPECT_TRUE(v2->GetAttachedRef()->empty());
  EXPECT_EQ(bytes_of(*v2->GetPreallocatedBuf()), plain);
  EXPECT_EQ(history_of(*v2->GetPreallocatedBuf()), "");

  const io::block::BlockRecPtr zlib = m_rw->read_rbk_block(4000);
  EXPECT_EQ(zlib->GetIdentity(), io::block::block_identity_t(1, 1048576, 3000));
  EXPECT_EQ(zlib->GetAttachedRef()->size(), 16u);
  EXPECT_EQ(history_of(*zlib->GetPreallocatedBuf()), "3;");

  const io::block::BlockRecPtr legacy = m_rw->read_rbk_block(8000);
  // A legacy block is described the other way round, by its index alone. The offset is 9 * 1048576
  // = 9437184 and the length is that of a full block.
  EXPECT_EQ(legacy->GetIdentity(), io::block::block_identity_t(9, 9 * kLegacyBlockSize, kLegacyBlockSize));
  EXPECT_EQ(legacy->GetAttachedRef()->size(), 16u);
  // Unlike a legacy KSF block, which reads with code 3, this one comes back as plain bytes with no
  // history.
  EXPECT_EQ(history_of(*legacy->GetPreallocatedBuf()), "");
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*legacy->GetPreallocatedBuf()), legacyPlain));
}

TEST_F(StgBlocksRwTest, DamagedRbkBlocksFailWithEveryLayer) {
  Open(legacy_image(R"([{"kind": "rbk_v2", "at": 0, "compression": -1, "offset": 0, "block_length": 1,)"
                    R"(  "stored": "aa", "extra_summary": 1},)"
                    R"( {"kind": "rbk_legacy", "at": 100, "index": 1, "plain": "00", "payload_length_delta": 1},)"
                    R"( {"kind": "size", "at": 400}])"));
  // The v2 header takes 37 bytes and the payload one, which makes 38; extra_summary raises the
  // declared size to 39. The innermost message comes first and each outer layer adds a line.
  EXPECT_EQ(what_of([&] { m_rw->read_rbk_block(0); }),
            "Calculated and declared sizes of v2 RBK block are different. Specified: [39]. Calculated: [38].\n"
            "Unable to retrieve RBK block from the storage. Storage offset: [0].");
  const std::string text = what_of([&] { m_rw->read_rbk_block(100); });
  // Cuts the text at its first line end to compare the innermost message alone.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Calculated length of legacy RBK block exceeds the supplied buffer size. Calculated length: [19]. Buffer "
            "size: [18].");
  // The search stops at the open bracket, so the amount of unprocessed data is left unchecked.
  EXPECT_NE(text.find("\n--tr:Unable to parse legacy RBK block header.\nCannot read legacy RBK block . Preread buffer "
                      "size: [0]. Unprocessed data size: ["),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nUnable to retrieve RBK block from the storage. Storage offset: [100]."), std::string::npos);
}

TEST_F(StgBlocksRwTest, KsfBlocksAreWrittenAsTheLayoutSaysIntoTheSmallestFreeBlock) {
  // The file is already 2000 bytes long, so both free blocks lie inside it and an appended block
  // can be told apart by its offset of 2000.
  Open(std::string(2000, '\0'));
  free_blocks_t freeBlocks;
  freeBlocks.insert(100, 500);
  freeBlocks.insert(300, 1000);

  // S = 12 + 88 = 100 takes the first, S = 101 the second, then nothing is left.
  const std::string data88 = stgtest::patterned(88);
  const std::string data89 = stgtest::patterned(89, 1);
  EXPECT_EQ(m_rw->write_ksf_block(buffer_of(data88, {3}), freeBlocks), 500u);
  EXPECT_EQ(m_rw->write_ksf_block(buffer_of(data89), freeBlocks), 1000u);
  EXPECT_EQ(freeBlocks.count(), 0u);
  // Even an empty buffer needs a block for its header. With the table used up, it goes to the end
  // of the file.
  EXPECT_EQ(m_rw->write_ksf_block(buffer_of(""), freeBlocks), 2000u);

  // The comparison covers the whole file, so it also shows that the bytes between the blocks are
  // still zero.
  const std::string expected =
      legacy_image(R"([{"kind": "ksf_v2", "at": 500, "compression": 3, "stored": ")" + to_hex(data88) +
                   R"("},)"
                   R"( {"kind": "ksf_v2", "at": 1000, "compression": -1, "stored": ")" +
                   to_hex(data89) +
                   R"("},)"
                   R"( {"kind": "ksf_v2", "at": 2000, "compression": -1, "stored": ""}])");
  EXPECT_EQ(to_hex(Contents()), to_hex(expected));
  EXPECT_EQ(history_of(*m_rw->read_ksf_block(500)), "3;");
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*m_rw->read_ksf_block(1000)), data89));
}

TEST_F(StgBlocksRwTest, RbkBlocksAreAlwaysAppended) {
  Open(std::string(64, '\0'));
  free_blocks_t freeBlocks;
  freeBlocks.insert(1000, 0);
  const std::string data = stgtest::patterned(50);
  // An arbitrary digest, not one calculated from the data. It must be stored as given, and the
  // block still reads back.
  auto digest = std::make_shared<std::vector<char>>(16, '\x7e');
  // The result is 64, the length of the file before the call. The block offset passed in is the
  // position within the source data and does not affect where the block is stored.
  EXPECT_EQ(m_rw->write_rbk_block(3 * kLegacyBlockSize, 50, digest, buffer_of(data, {7})), 64u);
  const std::string expected =
      legacy_image(R"([{"kind": "rbk_v2", "at": 64, "compression": 7, "offset": 3145728, "block_length": 50,)"
                   R"(  "digest": ")" +
                   to_hex(std::string(16, '\x7e')) + R"(", "stored": ")" + to_hex(data) + R"("}])");
  EXPECT_EQ(to_hex(Contents()), to_hex(expected));
  const io::block::BlockRecPtr back = m_rw->read_rbk_block(64);
  // Index 3 is worked out from the stored offset, 3145728 / 1048576.
  EXPECT_EQ(back->GetIdentity(), io::block::block_identity_t(3, 3 * kLegacyBlockSize, 50));
  EXPECT_EQ(bytes_of(*back->GetPreallocatedBuf()), data);
}

TEST_F(StgBlocksRwTest, BuffersWithTwoTransformsAreRefusedBeforeWriting) {
  Open(std::string(10, '\0'));
  free_blocks_t freeBlocks;
  EXPECT_EQ(what_of([&] {
              // A block header has room for one compression code, so a history of two cannot be
              // recorded.
              m_rw->write_ksf_block(buffer_of("x", {4, 7}), freeBlocks);
            }),
            "Block compression history is too complicated. Applied transformations: [Zlib (low compression);Lz4].\n"
            "--tr:Failed to store KSF block. Block size: [1].");
  // The history is checked before the first byte is written, so a refusal leaves the file as it
  // was.
  EXPECT_TRUE(testsupport::same_bytes(Contents(), std::string(10, '\0')));
  // No transform is reported as 0xFF, and a single one as its own code.
  EXPECT_EQ(get_block_compression(*buffer_of("")), 0xFF);
  EXPECT_EQ(get_block_compression(*buffer_of("", {2})), 2);
}

TEST(LegacyBlockHeadersTest, HeadersKeepTheirFieldsAndRefuseShortBuffers) {
  const ksf_block_header_t ksf(7);
  const std::vector<std::uint8_t> typed = ksf.serialize();
  const std::vector<std::uint8_t> plain = ksf_block_header_t().serialize();
  // The code takes the last four bytes in little-endian order: 7 becomes 07000000, and the default
  // becomes ffffffff.
  EXPECT_EQ(to_hex(std::string(typed.begin(), typed.end())), "4b5346000046534b07000000");
  EXPECT_EQ(to_hex(std::string(plain.begin(), plain.end())), "4b5346000046534bffffffff");
  // The stated length is one below the 12 bytes needed. It also exceeds the literal, so the
  // refusal has to come before any byte is read.
  EXPECT_EQ(first_msg_of([] { ksf_block_header_t::unserialize("abc", 11); }),
            "Cannot unserialize KSF block header: invalid length of the supplied buffer: [11].");
  // One below the 37 bytes of an RBK header.
  EXPECT_EQ(first_msg_of([] { rbk_block_header_t::unserialize("abc", 36); }),
            "Unable to unserialize RBK block header: invalid size of supplied buffer: [36].");

  rbk_block_header_t rbk;
  // Each byte of the value differs, so the expected text shows both the field's position and its
  // byte order.
  rbk.block_offset = 0x0102030405060708ULL;
  rbk.digest_length = 16;
  rbk.data_length = 0x11223344;
  rbk.block_length = 0x55667788;
  // The buffer starts longer than the header and filled with 0xEE. The expected 37 bytes contain
  // none of it, so serialize must both resize the vector and overwrite the reserved bytes with
  // zeros.
  std::vector<std::uint8_t> raw(50, 0xEE);
  rbk.serialize(raw);
  EXPECT_EQ(to_hex(std::string(raw.begin(), raw.end())),
            "52424b00004b4252ffffffff08070605040302011044332211887766550000000000000000");
  // The limit itself is refused: 0x6400000 is 104857600. The next call passes one byte less and
  // must not throw.
  EXPECT_EQ(first_msg_of([] { check_block_size(0x6400000); }), "Invalid block size: [104857600].");
  check_block_size(0x63FFFFF);
}

}  // namespace stg_blocks_rw_test
}  // namespace stglib::kolvafs
