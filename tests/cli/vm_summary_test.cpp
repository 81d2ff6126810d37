// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/vm_summary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/dir_doc.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypto_factories.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::what_of;

// Feeds hand-written documents to the summary parser and compares the six values it yields, or the
// text of the exception it throws. Three document forms are covered: OibSummary, BackupSummary and
// OibSummaryEncrypted. Small builders wrap the part a case varies in an otherwise complete
// document, which then goes through ParseSummary for values or SummaryError for failures. Only the
// encrypted form needs the cipher source that both take as a second argument. The last test checks
// how CDirVmInfo answers before and after it is given a parsed summary. The line end below belongs
// to the marker, so the same braces without it are ordinary text.
const std::string kMarker = "{C3903B13-4B3A-45ee-AABC-DB06B6100186}\n";
// A document that fits neither plain form ends with this text, because the encrypted form is the
// last one tried and its top-level element is then missing.
const std::string kNoOtherForm = "There is no node with the specified name: [OibSummaryEncrypted].";

// The fields of a parsed summary, for comparing whole results.
struct Fields {
  std::string vmName;
  std::string objectId;
  std::string hostName;
  std::string creationDate;
  bool corrupted = false;
  std::uint64_t totalSize = 0;

  // The defaulted comparison covers every member, so a field added to the struct is compared in
  // all whole-result checks without further work.
  bool operator==(const Fields&) const = default;
};

// GoogleTest prints a mismatch through this operator, which it finds because it lives in the same
// namespace as Fields.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "{name '" << f.vmName << "', id '" << f.objectId << "', host '" << f.hostName << "', date '"
             << f.creationDate << "', corrupted " << f.corrupted << ", size " << f.totalSize << "}";
}

// Stands for a storage without keys. The plain forms parse with it, while the encrypted form
// reports that the keyset is not initialized.
std::shared_ptr<crypto::ICipherContext> NoCipher() { return nullptr; }

// The two streams are static because the console object receives pointers to them and the returned
// summary may outlive this call. All summaries of the program therefore share them.
std::shared_ptr<doc::CVmSummary> MakeSummary(doc::storage_cipher_source_t cipher = NoCipher) {
  static std::istringstream in;
  static std::ostringstream out;
  return std::make_shared<doc::CVmSummary>(stglib::CKolvafsLink{}, std::make_shared<io::CStdInOut>(&in, &out),
                                           std::move(cipher));
}

// The values are matched to the members of Fields by position. The first four are all strings, so
// swapping two of them would still compile and give wrong comparisons.
Fields FieldsOf(const doc::CVmSummary& s) {
  return {s.GetVmName(), s.GetObjectId(), s.GetHostName(), s.GetCreationDate(), s.IsCorrupted(), s.GetTotalSize()};
}

// Each call parses with a new summary, so nothing carries over between the cases of a table. An
// exception from Parse is not caught here and fails the calling test.
Fields ParseSummary(const std::string& text, doc::storage_cipher_source_t cipher = NoCipher) {
  const auto summary = MakeSummary(std::move(cipher));
  summary->Parse(text);
  return FieldsOf(*summary);
}

// The lambda moves the cipher source out of the parameter, so it can serve one run only.
std::string SummaryError(const std::string& text, doc::storage_cipher_source_t cipher = NoCipher) {
  return what_of([&] { MakeSummary(std::move(cipher))->Parse(text); });
}

// An "OibSummary" document around the given files part.
std::string OibSummary(const std::string& isCorrupted, const std::string& files,
                       const std::string& creationTime = "2021-03-04T05:06:07") {
  // The files part is pasted in unescaped after SourceHost, so an empty string gives a document
  // with no file list at all, which differs from an empty OibFiles element.
  return "<OibSummary><OIB IsCorrupted=\"" + isCorrupted + "\" CreationTime=\"" + creationTime +
         "\"/><Object Name=\"vm1\" ObjectId=\"id-1\"/><SourceHost Name=\"host1\"/>" + files + "</OibSummary>";
}

TEST(SummaryMarkerLines, EveryMarkerLineIsCutAlsoOnesThatCuttingJoins) {
  // The marker is split after its tenth character. In half + marker + rest, cutting the inner
  // marker leaves half + rest, which is a marker again and must go too. With two halves on each
  // side this happens twice before nothing is left, so a single pass over the text would not be
  // enough.
  const std::string half = kMarker.substr(0, 10);
  const std::string rest = kMarker.substr(10);
  const struct {
    std::string text;
    // The rows that come back unchanged show that the match is exact: other letter case, a missing
    // line end or "\r\n" in place of "\n" each keep the text whole.
    std::string kept;
  } cases[] = {
      {"", ""},
      {kMarker, ""},
      {"a" + kMarker + "b" + kMarker + kMarker + "c", "abc"},
      {half + kMarker + rest, ""},                                                     // the cut joins a marker
      {half + half + kMarker + rest + rest, ""},                                       // twice over
      {kMarker.substr(0, kMarker.size() - 1), kMarker.substr(0, kMarker.size() - 1)},  // no line end
      {"{c3903b13-4b3a-45EE-aabc-db06b6100186}\n", "{c3903b13-4b3a-45EE-aabc-db06b6100186}\n"},
      {kMarker.substr(0, kMarker.size() - 1) + "\r\n", kMarker.substr(0, kMarker.size() - 1) + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(doc::CVmSummary::RemoveMarkerLines(c.text), c.kept) << c.text;
}

TEST(OibSummaryForm, ReadsNameIdHostDateAndTheSizesOfExistingFiles) {
  // Only 200 and 5 count, giving 205: "false" and "0" mean the file is not there, while "yes"
  // counts as present. An element with another name is added as well once a File has come before
  // it, and the XML comment between them is passed over.
  const std::string files =
      "<OibFiles><File Exist=\"false\" Size=\"100\"/><File Exist=\"true\" Size=\"200\"/>"
      "<Folder Exist=\"yes\" Size=\"5\"/><!-- note --><File Exist=\"0\" Size=\"7\"/></OibFiles>";
  // Markers stand before, inside and after the document. Text ahead of the top-level element is
  // not well-formed XML, so they have to be cut before the parser sees it.
  const std::string text = kMarker + "<OibSummary><OIB IsCorrupted=\"false\" CreationTime=\"2021-03-04T05:06:07\"/>" +
                           kMarker + "<Object Name=\"A&amp;amp;B &amp;lt;1&amp;gt;\" ObjectId=\"id-1\"/>" +
                           "<SourceHost Name=\"h&amp;amp;1\"/>" + files + "</OibSummary>" + kMarker;
  // The XML parser turns the name's "&amp;amp;" into "&amp;", and a second decoding turns that
  // into "&". The host name gets only the first step and keeps "&amp;".
  EXPECT_EQ(ParseSummary(text), (Fields{"A&B <1>", "id-1", "h&amp;1", "2021-03-04", false, 205}));
}

TEST(OibSummaryForm, FileListStates) {
  // The corrupted flag can come from the IsCorrupted attribute or from a file list that is absent
  // or cannot be read to its end. In the second case the sum reached so far stays: with sizes 7,
  // "x12" and 5 the result is 7, because reading stops at the bad value and the 5 is not added.
  const struct {
    const char* name;
    // Compared without regard to case, so "TRUE" means failed. A word such as "no" counts as not
    // failed.
    std::string isCorrupted;
    std::string files;
    bool corrupted;
    // Leading blanks and trailing text are tolerated, so " 12x" is 12. The sum is unsigned 64-bit
    // and wraps silently: 18446744073709551615 + 2 gives 1 and does not set the corrupted flag.
    std::uint64_t totalSize;
  } cases[] = {
      {"failed in any case, list not read", "TRUE", "<OibFiles><File Exist=\"true\" Size=\"9\"/></OibFiles>", true, 0},
      {"no file list", "false", "", true, 0},
      {"empty file list", "false", "<OibFiles/>", false, 0},
      {"no element named File first", "false", "<OibFiles><Folder Exist=\"true\" Size=\"9\"/></OibFiles>", false, 0},
      {"size with trailing text", "no", "<OibFiles><File Exist=\"TRUE\" Size=\" 12x\"/></OibFiles>", false, 12},
      {"size that is no number keeps what came before", "false",
       "<OibFiles><File Exist=\"true\" Size=\"7\"/><File Exist=\"true\" Size=\"x12\"/>"
       "<File Exist=\"true\" Size=\"5\"/></OibFiles>",
       true, 7},
      {"no Exist", "false", "<OibFiles><File Exist=\"true\" Size=\"3\"/><File Size=\"4\"/></OibFiles>", true, 3},
      {"no Size on an existing file", "false", "<OibFiles><File Exist=\"true\"/></OibFiles>", true, 0},
      {"no Size on a missing file", "false", "<OibFiles><File Exist=\"False\"/></OibFiles>", false, 0},
      {"sum wraps around", "false",
       "<OibFiles><File Exist=\"true\" Size=\"18446744073709551615\"/><File Exist=\"true\" Size=\"2\"/></OibFiles>",
       false, 1},
  };
  for (const auto& c : cases) {
    const Fields f = ParseSummary(OibSummary(c.isCorrupted, c.files));
    EXPECT_EQ(f.corrupted, c.corrupted) << c.name;
    EXPECT_EQ(f.totalSize, c.totalSize) << c.name;
    // The other fields are read whatever the file list holds.
    EXPECT_EQ(f.vmName, "vm1") << c.name;
    EXPECT_EQ(f.creationDate, "2021-03-04") << c.name;
  }
}

TEST(OibSummaryForm, CreationDateKeepsAtMostTenCharacters) {
  // The date is the first ten characters of the time, whatever they are. A shorter or empty value
  // is kept as it stands and is no error.
  EXPECT_EQ(ParseSummary(OibSummary("false", "<OibFiles/>", "2021")).creationDate, "2021");
  EXPECT_EQ(ParseSummary(OibSummary("false", "<OibFiles/>", "")).creationDate, "");
  EXPECT_EQ(ParseSummary(OibSummary("false", "<OibFiles/>", "2021-03-04")).creationDate, "2021-03-04");
}

// A "BackupSummary" document; `object` holds the elements inside "Object".
std::string BackupSummary(const std::string& object, const std::string& dateStart = "2022-11-30 10:00") {
  // The date sits in Summary, beside Object and not inside it, so cases that vary the object's
  // elements leave it untouched.
  return "<BackupSummary><Object>" + object + "</Object><Summary><datestart>" + dateStart +
         "</datestart></Summary></BackupSummary>";
}

// Ends before the corrupted and size elements, so that each case can append its own or leave them
// out.
const std::string kBackupObject =
    "<object_name>A&amp;amp;B</object_name><host_name>host2</host_name><object_id>id-2</object_id>";

TEST(BackupSummaryForm, ReadsElementTextsWithoutDecodingEntitiesOnceMore) {
  // This form decodes entities once, in the XML parser, so the name stays "A&amp;B" where the
  // OibSummary form would give "A&B". The size " 42 bytes" is read as 42.
  EXPECT_EQ(ParseSummary(BackupSummary(kBackupObject + "<corrupted>False</corrupted><size> 42 bytes</size>")),
            (Fields{"A&amp;B", "id-2", "host2", "2022-11-30", false, 42}));
}

TEST(BackupSummaryForm, StatesAndSizes) {
  // When corrupted is true the size is not looked at, so it may be unreadable or absent. A size
  // without digits gives 0 and leaves the flag false, unlike the file list of the other form,
  // where it sets the flag.
  const struct {
    const char* name;
    std::string tail;
    bool corrupted;
    std::uint64_t totalSize;
  } cases[] = {
      {"failed: size not read", "<corrupted>tRUE</corrupted><size>x</size>", true, 0},
      {"failed without size", "<corrupted>true</corrupted>", true, 0},
      {"size that is no number", "<corrupted>false</corrupted><size>bytes</size>", false, 0},
      {"largest size", "<corrupted>no</corrupted><size>18446744073709551615</size>", false, UINT64_MAX},
  };
  for (const auto& c : cases) {
    const Fields f = ParseSummary(BackupSummary(kBackupObject + c.tail));
    EXPECT_EQ(f.corrupted, c.corrupted) << c.name;
    EXPECT_EQ(f.totalSize, c.totalSize) << c.name;
  }
}

// Corrupted is set to true here so that the absent size does not make the document fail. Empty
// corrupted or size elements are refused, as the table of the next test shows.
TEST(BackupSummaryForm, NameIdHostAndDateWithoutTextAreEmpty) {
  EXPECT_EQ(
      ParseSummary(BackupSummary("<object_name/><host_name/><object_id></object_id><corrupted>true</corrupted>", "")),
      (Fields{"", "", "", "", true, 0}));
}

TEST(SummaryForms, ADocumentOfNoFormOrMissingARequiredPartFailsOnTheEncryptedForm) {
  // A required part that is missing from a plain form does not surface as its own error: the
  // parser goes on to the next form, and the encrypted form's message is what remains. Each
  // document lacks one thing. The one without datestart, for example, says corrupted is true, so
  // its absent size cannot be the cause.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"other top-level element", "<Summary/>"},
      {"OibSummary without SourceHost",
       "<OibSummary><OIB IsCorrupted=\"false\" CreationTime=\"x\"/><Object Name=\"a\" ObjectId=\"b\"/></OibSummary>"},
      {"OibSummary without IsCorrupted",
       "<OibSummary><OIB CreationTime=\"x\"/><Object Name=\"a\" ObjectId=\"b\"/>"
       "<SourceHost Name=\"h\"/></OibSummary>"},
      {"OibSummary whose child is text of the same name",
       "<OibSummary>OIB<Object Name=\"a\" ObjectId=\"b\"/><SourceHost Name=\"h\"/></OibSummary>"},
      {"BackupSummary without size", BackupSummary(kBackupObject + "<corrupted>false</corrupted>")},
      {"BackupSummary with empty corrupted", BackupSummary(kBackupObject + "<corrupted/><size>1</size>")},
      {"BackupSummary with empty size", BackupSummary(kBackupObject + "<corrupted>false</corrupted><size/>")},
      {"BackupSummary without datestart",
       "<BackupSummary><Object>" + kBackupObject + "<corrupted>true</corrupted></Object><Summary/></BackupSummary>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryError(c.text), kNoOtherForm) << c.name;
}

TEST(SummaryForms, TextThatIsNoXmlFailsWithTheParsersError) {
  // Malformed text stops at the parser and does not fall through to the other forms. Only part of
  // the message is compared.
  EXPECT_NE(SummaryError("<OibSummary>").find("XML error"), std::string::npos);
  EXPECT_NE(SummaryError("").find("XML error"), std::string::npos);
}

#ifndef _WIN32
// The encrypted form, with attributes encrypted by the openssl command line
// under one AES-256-CBC key and IV with PKCS#7 padding (the Linux leg: wine
// runs no Linux tool).
class EncryptedSummary : public ::testing::Test {
 protected:
  // 64 hex digits make the 32 bytes of an AES-256 key, and the IV below has the 16 bytes of one
  // block.
  static constexpr const char* kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  static constexpr const char* kIvHex = "f0e0d0c0b0a090807060504030201000";

  // The plain text goes through a file in a temporary folder that lasts for this call. The options
  // -base64 -A give the result on a single line, so it can stand in an XML attribute as it is.
  static std::string Encrypt(const std::string& plainText, const char* keyHex = kKeyHex) {
    testsupport::temp_dir_t dir;
    testsupport::write_file(dir / "plain", plainText);
    // Starts as a failure, so that a status which is never filled in does not pass for success.
    int status = -1;
    std::string base64 = cryptotest::openssl(
        std::string("enc -aes-256-cbc -K ") + keyHex + " -iv " + kIvHex + " -base64 -A -in '" + (dir / "plain") + "'",
        &status);
    EXPECT_EQ(status, 0);
    return base64;
  }

  // The lambda keeps the pointer and not a copy of the digits, so the argument must outlive the
  // source. The callers pass string literals. Every call builds a new key set holding the one key
  // and IV.
  static doc::storage_cipher_source_t Cipher(const char* keyHex = kKeyHex) {
    return [keyHex]() -> std::shared_ptr<crypto::ICipherContext> {
      const auto blob =
          crypto::CAesKeyIVBlob(cryptotest::sec(cryptotest::unhex(keyHex)), cryptotest::sec(cryptotest::unhex(kIvHex)))
              .ToBlob();
      const auto keySet = std::make_shared<crypto::CKeySet>(
          cryptotest::id_of(0x21), 0, L"storage", 2, crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
          crypto::repair_rec_list_t{}, cryptotest::filetime(0, 0));
      return crypto::openssl::CreateCipherContext(keySet, 1);
    };
  }

  // Only the host and the name are encrypted; the id, date, state and file list are plain.
  // DbHostEncrypted is empty but has to be present.
  static std::string Document(const std::string& encryptedHost, const std::string& sensitiveInfo,
                              const std::string& files = "<OibFiles><File Exist=\"true\" Size=\"10\"/></OibFiles>") {
    return "<OibSummaryEncrypted><OibEncrypted><Common IsCorrupted=\"false\" CreationTime=\"2020-01-02T03:04:05\"/>"
           "</OibEncrypted><DbObjectEncrypted EncryptedHost=\"" +
           encryptedHost + "\"><Common ObjectId=\"id-3\"/><Encrypted SensitiveInfo=\"" + sensitiveInfo +
           "\"/></DbObjectEncrypted><DbHostEncrypted/>" + files + "</OibSummaryEncrypted>";
  }

  // GoogleTest makes a new fixture object for each test, so both attributes are encrypted again
  // every time. The plain texts are small XML elements of their own, parsed after decryption.
  std::string m_host = Encrypt("<Host Name=\"host&amp;amp;3\"/>");
  std::string m_name = Encrypt("<ObjectSensitive Name=\"A&amp;amp;B\" />");
};

TEST_F(EncryptedSummary, DecryptsHostAndNameAndDecodesTheNameOnceMore) {
  // The name goes from "A&amp;amp;B" to "A&amp;B" in the inner parse and to "A&B" in the extra
  // decoding. The host stops after the first step.
  EXPECT_EQ(ParseSummary(Document(m_host, m_name), Cipher()),
            (Fields{"A&B", "id-3", "host&amp;3", "2020-01-02", false, 10}));
  // A whole number of blocks: the padding takes a block of its own.
  const std::string sixteen = "<Host Name=\"\"/> ";
  // The blank at the end of the text is what makes 16 characters. Without exactly one full block
  // the case would not test a padding block of its own.
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(ParseSummary(Document(Encrypt(sixteen), m_name), Cipher()).hostName, "");
}

TEST_F(EncryptedSummary, WithoutAStorageKeySetItFails) {
  // No cipher source is given, so the default one returns null.
  EXPECT_EQ(SummaryError(Document(m_host, m_name)), "Storage keyset not initialized");
}

TEST_F(EncryptedSummary, DamagedOrWronglyKeyedAttributesFail) {
  // Differs from the fixture's key in the first byte only.
  const char* otherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"wrong key", Document(m_host, m_name), "Failed to decrypt buffer using AES algorithm"},
      {"not Base64", Document("#" + m_host, m_name), "Invalid character [#] at offset 0 of the Base64 text."},
      {"cut short", Document(m_host.substr(0, 8), m_name), "Failed to decrypt buffer using AES algorithm"},
      {"plain text no XML", Document(Encrypt("Host", otherKey), m_name), "XML error"},
      {"no Host element", Document(Encrypt("<Guest Name=\"x\"/>", otherKey), m_name),
       "There is no node with the specified name: [Host]."},
  };
  for (const auto& c : cases) {
    // Every case decrypts with the other key, so the fixture's host fails in decryption, while
    // texts encrypted with that key get past it and fail in the later steps. Key, IV and texts are
    // fixed, so the outcome is the same in each run. The name is still under the first key in all
    // rows, yet the last two report the host's error, because the host is handled first. Eight
    // Base64 characters hold 6 bytes, less than one block.
    const std::string error = SummaryError(c.text, Cipher(otherKey));
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(EncryptedSummary, MissingPartsFail) {
  // This document also lacks EncryptedHost, but the error names DbHostEncrypted, so that element
  // is looked up before the attribute is needed.
  EXPECT_EQ(SummaryError("<OibSummaryEncrypted><OibEncrypted><Common IsCorrupted=\"false\" CreationTime=\"x\"/>"
                         "</OibEncrypted><DbObjectEncrypted/></OibSummaryEncrypted>",
                         Cipher()),
            "There is no node with the specified name: [DbHostEncrypted].");
  // The host is valid here, so that the missing Encrypted element is the only reason left to fail.
  const std::string noSensitive =
      "<OibSummaryEncrypted><OibEncrypted><Common IsCorrupted=\"false\" CreationTime=\"x\"/></OibEncrypted>"
      "<DbObjectEncrypted EncryptedHost=\"" +
      m_host + "\"><Common ObjectId=\"i\"/></DbObjectEncrypted><DbHostEncrypted/></OibSummaryEncrypted>";
  EXPECT_EQ(SummaryError(noSensitive, Cipher()), "There is no node with the specified name: [Encrypted].");
}

#endif

TEST(DirVmInfo, WithoutASummaryEveryQueryFails) {
  doc::CDirVmInfo info;
  // A file is added first to show that files alone do not make the queries work, and that the
  // failed queries leave the list as it was.
  info.AddFile(std::make_shared<doc::CDirVmFile>(stglib::CKolvafsLink::Parse("disk.vmdk", "", true)));
  // Wrapping the calls as functions without a result lets one loop run getters of different return
  // types.
  const std::function<void()> queries[] = {[&] { info.GetSummary(); }, [&] { info.GetVmName(); },
                                           [&] { info.GetHostName(); }, [&] { info.GetObjectId(); }};
  for (const auto& query : queries) {
    EXPECT_EQ(what_of(query), "Summary is empty");
  }
  ASSERT_EQ(info.GetFiles().size(), 1u);
  const auto summary = MakeSummary();
  summary->Parse(OibSummary("false", "<OibFiles/>"));
  // The same object answers once a summary is set; the earlier failures leave no lasting state.
  info.SetSummary(summary);
  EXPECT_EQ(info.GetVmName(), "vm1");
  EXPECT_EQ(info.GetHostName(), "host1");
  EXPECT_EQ(info.GetObjectId(), "id-1");
}

}  // namespace
