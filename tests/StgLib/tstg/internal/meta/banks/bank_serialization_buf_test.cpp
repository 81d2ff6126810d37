// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "crypto/openssl/openssl_module.h"
#include "tests/StgLib/tstg/internal/meta/banks/bank_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace bank_serialization_buf_test {

using banktest::recording_file_t;
using testing::ElementsAre;
using testing::HasSubstr;

// Pages 0, 5 and 1023 in use and filled with 0x11, 0x55 and 0xEE; kind as given.
bank_serialization_buf_ptr_t sample_bank(std::int32_t version, std::uint8_t kind = kBankKindGeneral) {
  // The bank is local, but the returned pointer keeps the serialised buffer usable after it is
  // gone. Pages are allocated before they are filled, so the free flags agree with the contents.
  // First, last and middle pages together expose wrong page offsets.
  auto bank = CBank::CreateNew(version);
  bank->SetKind(kind);
  for (const auto& [page, byte] : {std::pair{0, 0x11}, {5, 0x55}, {1023, 0xEE}}) {
    EXPECT_TRUE(bank->TryAllocPage(page));
    std::memset(bank->OpenPageRW(page).get(), byte, kMetaPageSize);
  }
  return bank->GetData()->GetSerializationBuf();
}

std::string sample_bank_json(std::int32_t version, std::uint8_t kind = kBankKindGeneral,
                             const std::string& extra = "") {
  // Describes the bank of sample_bank to the fixture builder, with the fill bytes in decimal: 17
  // is 0x11, 85 is 0x55 and 238 is 0xEE. The extra text goes inside the bank object after the last
  // member, so it must begin with a comma.
  return R"([{"bank":{"version":)" + std::to_string(version) + R"(,"kind":)" + std::to_string(kind) +
         R"(,"used":[0,5,1023],"fill":{"0":17,"5":85,"1023":238})" + extra + "}}]";
}

// Returns a copy, so a string taken before an operation can show afterwards whether the buffer was
// changed.
std::string bytes_of(const CBankSerializationBuf& buffer) {
  const auto& raw = *buffer.GetRawBuf();
  return std::string(reinterpret_cast<const char*>(raw.GetData()), raw.GetSize());
}

using testsupport::same_bytes;

// The CRC the fixture builder computes over the bytes of a serialised bank.
std::uint32_t independent_crc(const CBankSerializationBuf& buffer, const std::string& kind) {
  // The builder takes its input from a file, so the bytes go through a temporary directory that
  // lives until the function returns.
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "bank", bytes_of(buffer));
  const std::string out = metatest::build(R"([{"crc":")" + kind + R"(","bytes_file":")" + (dir / "bank") + R"("}])");
  // If the builder gives anything but four bytes, the check below reports it and the result stays
  // 0. The length test before the copy prevents reading past the end of the output.
  std::uint32_t crc = 0;
  EXPECT_EQ(out.size(), 4u);
  if (out.size() == 4) std::memcpy(&crc, out.data(), 4);
  return crc;
}

TEST(BankSerializationTest, FormsMatchTheLayoutWithTheirChecksums) {
  struct form_t {
    std::int32_t version;
    std::uint64_t size;
    const char* crc;
  };
  // Three sizes occur, in pages of 4096 bytes: 1025 for version 5 (header and 1024 pages), 1026
  // for the compact forms, and 1281 for the wide forms 7, 9 and 10. The checksum changes
  // separately from the size: 7 and 9 are equally long but use different CRCs.
  const form_t forms[] = {{5, 4198400, "crc32"},       {7, 5246976, "crc32"},   {9, 5246976, "crc32c"},
                          {10, 5246976, "crc32c"},     {11, 4202496, "crc32c"}, {12, 4202496, "crc32c"},
                          {0x10008, 4202496, "crc32c"}};
  for (const auto& form : forms) {
    const auto buffer = sample_bank(form.version);
    EXPECT_EQ(GetSerializedSize(form.version), form.size) << form.version;
    // The size, the bytes and the checksum are each compared with a source outside the buffer
    // class, so a mistake made the same way in writing and reading would still show.
    EXPECT_TRUE(same_bytes(bytes_of(*buffer), metatest::build(sample_bank_json(form.version)))) << form.version;
    EXPECT_EQ(buffer->GetCrc(), independent_crc(*buffer, form.crc)) << form.version;
  }
  // Identical bytes under CRC-32 (version 7) and CRC-32C (version 9).
  const auto seven = sample_bank(7);
  // The second object shares the raw buffer of the first under another version number, so only the
  // choice of checksum can make the results differ.
  const CBankSerializationBuf nine(9, seven->GetRawBuf());
  EXPECT_NE(seven->GetCrc(), nine.GetCrc());
  EXPECT_EQ(nine.GetCrc(), CalcCrc32c(seven->GetRawBuf()->GetData(), 5246976));
}

TEST(BankSerializationTest, PlainConversionsBetweenLayouts) {
  const auto eleven = sample_bank(11);
  const auto twelve = eleven->Convert(SBankFormat(12, nullptr));
  EXPECT_EQ(twelve->GetVersion(), 12);
  // Versions 11 and 12 have the same layout, yet converting still makes a separate raw buffer, so
  // writing to one does not change the other.
  EXPECT_NE(twelve->GetRawBuf(), eleven->GetRawBuf());
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*twelve), bytes_of(*eleven)));

  // Compact to wide: the same bytes followed by the zero tail.
  const auto seven = eleven->Convert(SBankFormat(7, nullptr));
  ASSERT_EQ(seven->GetRawBuf()->GetSize(), 5246976u);
  const std::string wide = bytes_of(*seven);
  EXPECT_TRUE(testsupport::same_bytes(wide.substr(0, 4202496), bytes_of(*eleven)));
  // The tail is the difference between the two sizes: 5246976 - 4202496 = 1044480 bytes, or 255
  // pages.
  EXPECT_EQ(wide.substr(4202496), std::string(1044480, '\0'));
  EXPECT_TRUE(same_bytes(wide, metatest::build(sample_bank_json(7))));

  // Going to version 5 drops what lies behind the last bank page, leaving 4198400 bytes.
  const auto five = seven->Convert(SBankFormat(5, nullptr));
  EXPECT_EQ(five->GetVersion(), 5);
  EXPECT_TRUE(same_bytes(bytes_of(*five), metatest::build(sample_bank_json(5))));
  const auto four = five->Convert(SBankFormat(4, nullptr));
  EXPECT_EQ(four->GetVersion(), 4);
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*four), bytes_of(*five)));
  // ConvertToV5 sets the version to 5 even when the source is version 4, whose bytes are the same.
  const auto fromFour = four->ConvertToV5();
  EXPECT_EQ(fromFour->GetVersion(), 5) << "always 5";

  // IsCompatible is stricter than having the same layout. 5 and 4 pass, while 9 and 10 differ
  // although their size and checksum agree; only the family check accepts that pair. The last case
  // has the right version but asks for a key set that the plain bank does not carry.
  EXPECT_TRUE(five->IsCompatible(SBankFormat(4, nullptr)));
  EXPECT_FALSE(sample_bank(9)->IsCompatible(SBankFormat(10, nullptr)));
  EXPECT_TRUE(sample_bank(9)->IsCompatibleFamily(SBankFormat(10, nullptr), true));
  EXPECT_TRUE(sample_bank(9)->IsCompatible(SBankFormat(9, nullptr)));
  EXPECT_FALSE(sample_bank(9)->IsCompatible(SBankFormat(9, metatest::keyset(1))));
}

TEST(BankSerializationTest, HeaderCopiesKeepTheCryptFields) {
  const auto buffer = sample_bank(11);
  // The pointer looks straight into the raw buffer, so what SetHdrPage writes can be seen through
  // it without fetching the header again.
  auto* header = reinterpret_cast<SBankHeader*>(buffer->GetRawBuf()->GetData());
  header->encryptedLength = 77;
  SBankHeader other{};
  InitPlainHdr(other);
  other.kind = kBankKindDedup;
  // The new header carries a key-set id that must not be taken over. The id and the encrypted
  // length describe how the bytes in this buffer are stored, and replacing them would make the
  // pages undecodable or mark plain pages as encrypted.
  other.keySetId[0] = 9;
  buffer->SetHdrPage(other);
  EXPECT_EQ(header->kind, kBankKindDedup);
  // Page 0 was in use, so its flag was 0. The 1 comes from the plain header and shows that the
  // free flags were copied.
  EXPECT_EQ(header->freeFlags[0], 1);
  EXPECT_EQ(header->keySetId[0], 0) << "the key-set id stays";
  EXPECT_EQ(std::uint32_t{header->encryptedLength}, 77u);
  const auto copy = buffer->MakeHdrPage();
  EXPECT_EQ(copy->GetVersion(), 11);
  EXPECT_EQ(copy->GetPage()->kind, kBankKindDedup);
}

TEST(BankSerializationTest, WrongSizesAreRefused) {
  // A buffer in the wide size is given to a compact version: too many bytes are refused just as
  // too few are.
  const auto twelve = CBankSerializationBuf::Make(12, std::make_shared<CBankRawBuf>(5246976));
  std::memset(twelve->GetRawBuf()->GetData(), 0, 5246976);
  EXPECT_THAT(testsupport::what_of([&] { twelve->ToPlainPages(); }),
              HasSubstr("Invalid length of the serialization buffer: '5246976', expected '4202496'."));
  EXPECT_THAT(testsupport::what_of([&] { twelve->ToPlainPages(); }),
              HasSubstr("Unable to convert metadata bank to plain list of pages, format version: '12'"));

  // A bank cut short on disk is refused wherever its header would be read.
  const auto cut = CBankSerializationBuf::Make(11, std::make_shared<CBankRawBuf>(100));
  EXPECT_THAT(testsupport::what_of([&] { cut->IsEncrypted(); }), HasSubstr("Invalid size (100)"));
  EXPECT_THAT(testsupport::what_of([&] { cut->Convert(SBankFormat(7, nullptr)); }), HasSubstr("Invalid size (100)"));
  EXPECT_THAT(testsupport::what_of([&] { cut->ToPlainPages(); }), HasSubstr("Invalid length"));
  EXPECT_THAT(testsupport::what_of([&] { cut->MakeHdrPage(); }), HasSubstr("Invalid size (100)"));
  // Here the header page is complete but no bank page follows it, so a check of the header's size
  // alone would let the buffer through.
  const auto cutPlain = CBankSerializationBuf::Make(5, std::make_shared<CBankRawBuf>(4096));
  EXPECT_THAT(testsupport::what_of([&] { cutPlain->ToPlainPages(); }), HasSubstr("Invalid size (4096)"));
  EXPECT_THAT(testsupport::what_of([&] { cutPlain->Convert(SBankFormat(11, nullptr)); }),
              HasSubstr("Invalid size (4096)"));
}

TEST(BankSerializationTest, EncryptedLengthAboveTheLimitIsRefusedBeforeDecryption) {
  const auto buffer = sample_bank(11);
  auto* header = reinterpret_cast<SBankHeader*>(buffer->GetRawBuf()->GetData());
  // A nonzero id byte makes the bank count as encrypted. Byte 5 appears as the sixth pair of
  // digits in the id of the error text.
  header->keySetId[5] = 1;
  // One byte over the limit of 4198400, which is the room behind the header page in a buffer of
  // 4202496 bytes.
  header->encryptedLength = 4198401;
  const std::string before = bytes_of(*buffer);
  const std::string error = testsupport::what_of([&] { buffer->ToPlainPages(); });
  EXPECT_THAT(error, HasSubstr("Size of the encrypted metadata exceeds the limit ('4198401', limit '4198400')."));
  EXPECT_THAT(error, HasSubstr("Failed to decrypt bank serialization buffer, keyset id: '0000000000010000"));
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*buffer), before)) << "a failed in-place decryption changes nothing";
}

TEST(BankSerializationTest, IncrementalWritesTakeTheHeaderAndChangedPagesInOrder) {
  const auto buffer = sample_bank(11);
  recording_file_t file;
  // With no header change and no changed pages there is nothing to write, and the file is not
  // touched.
  buffer->WriteIncremental(file, 1 << 20, 4202496, false, {});
  EXPECT_TRUE(file.writes.empty());
  // The pages are named as 3, 1 but written in ascending order after the header. Page n goes to
  // offset + 4096 + n * 4096, so with the bank at 1048576 page 1 lands at 1056768 and page 3 at
  // 1064960.
  buffer->WriteIncremental(file, 1 << 20, 4202496, true, {3, 1});
  EXPECT_THAT(file.writes, ElementsAre(recording_file_t::write_t{1 << 20, 4096},
                                       recording_file_t::write_t{(1 << 20) + 4096 + 4096, 4096},
                                       recording_file_t::write_t{(1 << 20) + 4096 + 3 * 4096, 4096}));
  file.writes.clear();
  EXPECT_THAT(testsupport::what_of([&] {
                // Valid indexes end at 1023. The header and page 2 could have been written, but
                // writing them before the refusal would leave the stored bank half updated.
                buffer->WriteIncremental(file, 0, 4202496, true, {2, 1024});
              }),
              HasSubstr("Page index (1024) exceeds the bank pages count (1024)"));
  EXPECT_TRUE(file.writes.empty()) << "a bad index is found before the first write";

  // The area must match the bank's size exactly; one byte less is refused before anything is
  // written.
  EXPECT_THAT(testsupport::what_of([&] { buffer->WriteWhole(file, 0, 4202495); }),
              HasSubstr("The size of the allocated storage area (4202495) differs from the bank's size(4202496)."));
  EXPECT_TRUE(file.writes.empty());
  // A whole bank goes out as a single write, unlike the page-by-page incremental form.
  buffer->WriteWhole(file, 8192, 4202496);
  EXPECT_THAT(file.writes, ElementsAre(recording_file_t::write_t{8192, 4202496}));
  EXPECT_TRUE(testsupport::same_bytes(std::string(reinterpret_cast<const char*>(file.image.data()) + 8192, 4202496),
                                      bytes_of(*buffer)));
}

class EncryptedBankTest : public testing::Test {
 protected:
  // Loaded afresh before each test. The conversions below are given only the key set's id and find
  // the key through it.
  void SetUp() override { m_keySet = banktest::load_test_keyset(); }

  banktest::test_keyset_t m_keySet;
};

// A bank encrypted under the fixture key set equals the bank the builder
// encrypts with the same key and IV (AES-256-CBC over the 4194304-byte page
// area), and decrypts back to the same pages.
TEST_F(EncryptedBankTest, EncryptedBankMatchesTheLayoutAndRoundTrips) {
  // Gives the builder the same id, key and IV, so that its encrypted bytes can be compared one for
  // one. The leading comma joins the text to the bank object in sample_bank_json.
  const std::string keyJson = R"(,"keyset":")" + m_keySet.id->ToString() + R"(","key":")" + m_keySet.keyHex +
                              R"(","iv":")" + m_keySet.ivHex + R"(")";
  // These versions cover the wide and the compact layout as well as both checksums.
  for (std::int32_t version : {7, 9, 11}) {
    const auto plain = sample_bank(version);
    const auto encrypted = plain->Convert(SBankFormat(version, m_keySet.id));
    EXPECT_TRUE(encrypted->IsEncrypted());
    EXPECT_TRUE(encrypted->GetKeySetId().Equals(*m_keySet.id));
    EXPECT_TRUE(encrypted->IsCompatible(SBankFormat(version, m_keySet.id)));
    // An encrypted bank does not satisfy a request for the plain form of the same version, so a
    // caller has to convert it.
    EXPECT_FALSE(encrypted->IsCompatible(SBankFormat(version, nullptr)));
    const std::string expected = metatest::build(sample_bank_json(version, kBankKindGeneral, keyJson));
    EXPECT_TRUE(same_bytes(bytes_of(*encrypted), expected)) << version;
    // The checksum covers the encrypted bytes as they are stored, so it can be checked without the
    // key.
    EXPECT_EQ(encrypted->GetCrc(), independent_crc(*encrypted, version == 7 ? "crc32" : "crc32c")) << version;

    // Not encrypted again under the same key set: a byte copy.
    const auto same = encrypted->Convert(SBankFormat(version, m_keySet.id));
    EXPECT_TRUE(testsupport::same_bytes(bytes_of(*same), bytes_of(*encrypted)));

    // The capture has to exist before the decryption, which writes the line looked for below.
    log_capture_t log;
    const auto pages = encrypted->ToPlainPages();
    EXPECT_THAT(log.text(), HasSubstr(" CBankSerializationBuf::GetDecryptedBuf, encryption keyset: '" +
                                      m_keySet.id->ToString() + "'."));
    EXPECT_FALSE(encrypted->IsEncrypted()) << "decrypted in place";
    // The last byte of each page is read, so a page decrypted only in part would show. Page 6 was
    // never filled and must come back as zeros.
    for (const auto& [page, byte] : {std::pair{0, 0x11}, {5, 0x55}, {1023, 0xEE}, {6, 0x00}})
      ASSERT_EQ(pages->GetPage(page)[4095], byte) << version << " page " << page;
    const std::string decrypted = bytes_of(*encrypted);
    const std::string original = bytes_of(*plain);
    // The comparison starts behind the header page, where the key-set id and the encrypted length
    // are kept.
    EXPECT_EQ(decrypted.substr(4096), original.substr(4096)) << "pages and the zero tail";
  }
}

TEST_F(EncryptedBankTest, CryptoStoreBankStaysPlain) {
  const auto store = sample_bank(9, kBankKindCryptoStore);
  // A crypto store bank counts as compatible with a format that names a key set although it is
  // plain, and converting it copies the bytes. The general bank below goes through the same call
  // and is encrypted, so the kind decides.
  EXPECT_TRUE(store->IsCompatible(SBankFormat(9, m_keySet.id)));
  const auto converted = store->Convert(SBankFormat(9, m_keySet.id));
  EXPECT_FALSE(converted->IsEncrypted());
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*converted), bytes_of(*store)));
  const auto general = sample_bank(9)->Convert(SBankFormat(9, m_keySet.id));
  EXPECT_TRUE(general->IsEncrypted());
}

TEST_F(EncryptedBankTest, EncryptedBankConvertsToPlainForms) {
  const auto encrypted = sample_bank(10)->Convert(SBankFormat(10, m_keySet.id));
  // Version 5 comes out plain even though the target names a key set, and that key set is not the
  // one the source was encrypted with. The source is decrypted by the id in its own header.
  const auto five = encrypted->Convert(SBankFormat(5, metatest::keyset(3)));
  EXPECT_EQ(five->GetVersion(), 5);
  EXPECT_TRUE(same_bytes(bytes_of(*five), metatest::build(sample_bank_json(5))));
  EXPECT_TRUE(encrypted->IsEncrypted()) << "the source is untouched";

  // Encrypted bank to another layout, plain.
  const auto eleven = encrypted->Convert(SBankFormat(11, nullptr));
  EXPECT_FALSE(eleven->IsEncrypted());
  const std::string bytes = bytes_of(*eleven);
  const std::string expected = metatest::build(sample_bank_json(11));
  // The header keeps the old encrypted length; everything else is the plain bank.
  EXPECT_TRUE(testsupport::same_bytes(bytes.substr(0, 3092), expected.substr(0, 3092)));
  EXPECT_TRUE(testsupport::same_bytes(bytes.substr(3096), expected.substr(3096)));

  // Incremental writes are refused for an encrypted bank.
  recording_file_t file;
  // In CBC mode each block depends on the one before it, so changing one page alters the
  // ciphertext of the pages after it. An encrypted bank can therefore only be written whole.
  EXPECT_THAT(testsupport::what_of([&] { encrypted->WriteIncremental(file, 4096, 5246976, true, {1}); }),
              HasSubstr("Incremental update of the metadata bank is impossible. Version of the storage format is "
                        "'10', specified bank's offset is '4096'."));
  EXPECT_TRUE(file.writes.empty());
}

// An image that does not fit behind the header page of the target form is refused, never copied
// past the end of the buffer.
TEST_F(EncryptedBankTest, EncryptingIntoAFormWithoutRoomIsRefused) {
  const auto plain = sample_bank(9);
  const std::string before = bytes_of(*plain);
  // Padding adds 16 bytes to the page area: 4194304 + 16 = 4194320. Version 5 has exactly 4194304
  // bytes behind its header, so the image does not fit, while the compact form has a further page
  // for it. The static function and the conversion that uses the same limit are both tried.
  EXPECT_THAT(testsupport::what_of([&] { CBankSerializationBuf::CryptV7(5, *m_keySet.id, *plain->GetRawBuf()); }),
              HasSubstr("Size of the crypted pages '4194320' exceeds the limit '4194304'."));
  EXPECT_THAT(testsupport::what_of([&] { plain->ConvertToV7V9(SBankFormat(5, m_keySet.id)); }),
              HasSubstr("Size of the crypted pages '4194320' exceeds the limit '4194304'."));
  // A refused conversion must leave the source plain and complete, so that the caller can still
  // use it.
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*plain), before));
}

// A bank whose decryption fails where it lies fails every later try as well: its bytes are then
// part plain, and a cached bank is decrypted again when it is read again. Those tries pass the
// padding check about once in 256; the size the page area must have refuses them. Each try fails
// with the padding's or the size's own error and the bank's lines, nothing else. The fixture's key
// is fixed, so the tries are the same every run, and both kinds of refusal are among them.
TEST_F(EncryptedBankTest, ABankWhoseDecryptionFailedInPlaceNeverGivesPagesLater) {
  const auto encrypted = sample_bank(11)->Convert(SBankFormat(11, m_keySet.id));
  std::uint8_t* const bytes = encrypted->GetRawBuf()->GetData();
  // Read before any decryption, since later checks need the length of the original image, which is
  // 4194320 bytes here.
  const std::uint32_t imageSize = reinterpret_cast<const SBankHeader*>(bytes)->encryptedLength;
  // The byte chained into the last padding byte: the padding is wrong whatever the key.
  bytes[kMetaPageSize + imageSize - 17] ^= 0xFF;
  const std::string id = m_keySet.id->ToString();
  // Both kinds of refusal end with these lines, so each check below only needs its own beginning.
  const std::string bankLines = "\n--tr:Failed to decrypt bank serialization buffer, keyset id: '" + id +
                                "'.\n--tr:Unable to convert metadata bank to plain list of pages, format version: "
                                "'11', keyset id: '" +
                                id + "'.";
  // The padding refused: the cipher's own text (the library's reason after it is not ours to fix).
  const auto isPaddingRefusal = [&](const std::string& text) {
    // The start, the middle and the end are matched separately, which leaves the cipher library's
    // own wording between them open.
    return text.starts_with("'Failed to final AES Decrypt context.' (") &&
           text.find("\n--tr:Failed to decrypt buffer using AES algorithm, buffer size '" + std::to_string(imageSize) +
                     "'.\nAesAlg failed to decrypt, keySet: ID: " + id + " (storage)") != std::string::npos &&
           text.ends_with("\n--tr:Failed to decrypt buffer." + bankLines);
  };
  // The padding passed with one to fifteen bytes: the page area comes out short.
  const auto isSizeRefusal = [&](const std::string& text) {
    const std::string head = "Length of decrypted metadata pages is invalid: '";
    const std::string tail = "' bytes, expected '4194304'." + bankLines;
    // The text must be longer than head and tail together, so that at least one character is left
    // for the number. This also keeps the length subtraction below from wrapping around.
    if (!text.starts_with(head) || !text.ends_with(tail) || text.size() <= head.size() + tail.size()) return false;
    const std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
    // Only digits, and at most eight of them, reach stoull, so it can neither throw nor overflow.
    // Genuine lengths have seven digits.
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 8) return false;
    const std::uint64_t length = std::stoull(number);
    // Taking 1 to 15 padding bytes from 4194320 gives 4194319 down to 4194305. Taking 16 would
    // give 4194304, the proper size, which could not have caused this error and is therefore
    // excluded.
    return length >= imageSize - 16 && length < imageSize && length != kBankPagesAreaSize;
  };
  int paddingRefusals = 0;
  int sizeRefusals = 0;
  // Each attempt starts from the bytes the previous one left behind. At about one chance in 256, a
  // thousand attempts should give a handful of size refusals.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    try {
      encrypted->ToPlainPages();
      FAIL() << "pages from a bank whose decryption failed";
    } catch (const crypto::openssl::COpenSslExc& e) {
      ASSERT_TRUE(isPaddingRefusal(e.what())) << e.what();
      ++paddingRefusals;
    } catch (const exc::runtime_exc_t& e) {
      // The handler would also catch types derived from runtime_exc_t. Comparing the exact type
      // keeps some other failure from being counted as a size refusal.
      ASSERT_EQ(typeid(e), typeid(exc::runtime_exc_t)) << e.what();
      ASSERT_TRUE(isSizeRefusal(e.what())) << e.what();
      ++sizeRefusals;
    }
  }
  // Both counters must have moved, otherwise the loop would have tested only one of the two
  // defences.
  EXPECT_GT(paddingRefusals, 0);
  EXPECT_GT(sizeRefusals, 0);
}

// Decrypting only the pages up to the last one in use gives the bytes the whole decryption gives a
// bank whose later free pages were never written; a plain bank and one whose image has another
// length are left to the whole decryption, and a missing key set fails with its line.
TEST_F(EncryptedBankTest, UsedPagesDecryptedWhereTheyLieEqualTheWholeDecryption) {
  // The layouts differ in where the last used page lies, since that decides how far the partial
  // decryption goes: no page at all, the first, the very last with and without others, and one in
  // the middle with free pages behind it.
  const std::vector<std::vector<std::int32_t>> layouts = {{}, {0}, {0, 5, 1023}, {3, 4, 700}, {1023}};
  for (std::int32_t version : {7, 11}) {
    for (const auto& used : layouts) {
      SCOPED_TRACE(testing::PrintToString(used) + " version " + std::to_string(version));
      auto bank = CBank::CreateNew(version);
      for (const std::int32_t page : used) {
        ASSERT_TRUE(bank->TryAllocPage(page));
        // Gives pages recognisable nonzero fills that fit in a byte: page 5 gets 37, page 700 gets
        // 32 + 100 = 132, and the largest possible value is 231.
        std::memset(bank->OpenPageRW(page).get(), 0x20 + page % 200, kMetaPageSize);
      }
      const auto plain = bank->GetData()->GetSerializationBuf();
      // False means nothing was done here and the caller has to take the ordinary path, which is
      // the right answer for a plain bank.
      EXPECT_FALSE(CBankSerializationBuf::DecryptUsedPagesInPlace(version, *plain->GetRawBuf()));
      const auto encrypted = plain->Convert(SBankFormat(version, m_keySet.id));
      // Both decryptions overwrite the buffer they are given, so each gets its own clone of the
      // same encrypted bytes.
      const auto whole = encrypted->GetRawBuf()->Clone();
      CBankSerializationBuf::GetDecryptedBuf(version, whole, true);
      const auto part = encrypted->GetRawBuf()->Clone();
      ASSERT_TRUE(CBankSerializationBuf::DecryptUsedPagesInPlace(version, *part));
      // The complete buffers are compared, header and tail included, so ciphertext left in the
      // free pages behind the last used one would show up as a difference.
      EXPECT_TRUE(same_bytes(std::string(reinterpret_cast<const char*>(part->GetData()), part->GetSize()),
                             std::string(reinterpret_cast<const char*>(whole->GetData()), whole->GetSize())));
    }
  }
  const auto encrypted = sample_bank(11)->Convert(SBankFormat(11, m_keySet.id));
  auto* header = reinterpret_cast<SBankHeader*>(encrypted->GetRawBuf()->GetData());
  // The length becomes 4194304 instead of 4194320. The shortcut relies on the usual image length,
  // so it declines with false and does not throw.
  header->encryptedLength -= 16;
  EXPECT_FALSE(CBankSerializationBuf::DecryptUsedPagesInPlace(11, *encrypted->GetRawBuf()));
  // The length is put back first, so that the changed id is the only reason for the failure that
  // follows.
  header->encryptedLength += 16;
  // The id now names a key set that was not loaded. Unlike the two cases answered with false, this
  // one throws, because the whole decryption could not succeed either.
  header->keySetId[0] ^= 0xFF;
  const std::string before = bytes_of(*encrypted);
  EXPECT_THAT(
      testsupport::what_of([&] { CBankSerializationBuf::DecryptUsedPagesInPlace(11, *encrypted->GetRawBuf()); }),
      HasSubstr("Failed to decrypt bank serialization buffer, keyset id: '"));
  // The key set is looked up before any page is touched, so the encrypted bytes survive and can
  // still be decrypted once the right id is known.
  EXPECT_TRUE(same_bytes(bytes_of(*encrypted), before));
}

TEST_F(EncryptedBankTest, UnknownKeySetFailsWithTheDecryptionLine) {
  const auto encrypted = sample_bank(11)->Convert(SBankFormat(11, m_keySet.id));
  auto* header = reinterpret_cast<SBankHeader*>(encrypted->GetRawBuf()->GetData());
  // Only the id in the header is altered and the ciphertext stays intact, so the failure comes
  // from finding the key and not from the padding or the size.
  header->keySetId[0] ^= 0xFF;
  const std::string before = bytes_of(*encrypted);
  EXPECT_THAT(testsupport::what_of([&] { encrypted->ToPlainPages(); }),
              HasSubstr("Failed to decrypt bank serialization buffer, keyset id: '"));
  // ToPlainPages decrypts in place when it succeeds, so an unchanged buffer shows that it stopped
  // before writing anything.
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*encrypted), before));
}

}  // namespace bank_serialization_buf_test
}  // namespace stglib::tstg
